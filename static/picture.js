// The viewer's picture in two steps: the card's thumbnail, already in the page, scaled to the
// picture's box at once; then the original, swapped in only once it is downloaded and
// decoded, so the swap never flashes. The neighbours' originals are fetched ahead at low
// priority, two at most, and let go as soon as they are no longer neighbours.
import { humanSize } from './dom.js';

// The service's thumbnails fit this box and are never enlarged: a thumbnail smaller than it
// on both sides is the picture at its own size.
const THUMBNAIL_BOX_PX = 320;
// Below this a file arrives before a progress sign would only flicker.
const LARGE_FILE_BYTES = 1024 * 1024;
const PROGRESS_DELAY_MS = 400;
const MAX_AHEAD = 2;

const isWithinThumbnail = (img) => img.naturalWidth < THUMBNAIL_BOX_PX && img.naturalHeight < THUMBNAIL_BOX_PX;

export class PictureLoader {
  // onFit(width, height, own) places the fitted box; onSharp(width, height) follows each original.
  constructor({ stage, preview, image, progress, onFit, onSharp }) {
    Object.assign(this, { stage, preview, image, progress, onFit, onSharp });
    this.item = null;
    this.token = 0;
    this.sharp = false;
    this.progressTimer = 0;
    this.ahead = new Map(); // url -> detached image fetching it
    this.handed = null; // the one of them whose picture is being shown
    preview.addEventListener('load', () => {
      if (!this.sharp && this.item) this.fitThumbnail(preview);
    });
  }

  show(item, cardThumb) {
    const token = ++this.token;
    this.item = item;
    this.sharp = false;
    // A download ahead of this picture goes on for the viewer's image, which waits on the same
    // one; its detached image lets go of it once the viewer's has it.
    this.releaseHanded();
    this.handed = this.ahead.get(item.url) ?? null;
    this.ahead.delete(item.url);
    this.letGo();
    this.image.classList.remove('is-sharp');
    this.preview.hidden = false;
    this.preview.src = item.thumb_url;
    // The card's thumbnail has the same pixels; when it is in, the box is known before the
    // preview element has even looked at its source.
    const known = [cardThumb, this.preview].find((img) => img?.complete && img.naturalWidth > 0);
    if (known) this.fitThumbnail(known);
    this.image.src = item.url;
    this.showProgress(item, token);
    this.image.decode().then(() => this.arrived(token), () => this.failed(token));
  }

  fitThumbnail(thumb) {
    this.fit(thumb.naturalWidth, thumb.naturalHeight, isWithinThumbnail(thumb) ? thumb.naturalWidth : 0);
  }

  // The picture's box in the stage: as large as the stage allows, so that the original takes
  // the box its thumbnail took; only a picture no larger than a thumbnail keeps its own size.
  // own: the picture's own width, 0 while it is not known.
  fit(width, height, own) {
    const style = getComputedStyle(this.stage);
    const boxWidth = this.stage.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const boxHeight = this.stage.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
    if (!(width > 0 && height > 0 && boxWidth > 0 && boxHeight > 0)) return;
    let scale = Math.min(boxWidth / width, boxHeight / height);
    if (isWithinThumbnail({ naturalWidth: width, naturalHeight: height })) scale = Math.min(scale, 1);
    this.onFit(Math.round(width * scale), Math.round(height * scale), own);
  }

  refit() {
    if (this.sharp) this.fit(this.image.naturalWidth, this.image.naturalHeight, this.image.naturalWidth);
    else if (this.preview.complete && this.preview.naturalWidth) this.fitThumbnail(this.preview);
  }

  showProgress(item, token) {
    clearTimeout(this.progressTimer);
    this.progress.hidden = true;
    if (item.size < LARGE_FILE_BYTES) return;
    this.progressTimer = setTimeout(() => {
      if (token !== this.token || this.sharp) return;
      this.progress.textContent = `正在载入原图 · ${humanSize(item.size)}`;
      this.progress.classList.remove('is-failed');
      this.progress.hidden = false;
    }, PROGRESS_DELAY_MS);
  }

  arrived(token) {
    if (token !== this.token) return;
    this.sharp = true;
    clearTimeout(this.progressTimer);
    this.progress.hidden = true;
    this.releaseHanded();
    const { naturalWidth: width, naturalHeight: height } = this.image;
    this.fit(width, height, width);
    this.image.classList.add('is-sharp');
    this.preview.hidden = true;
    this.onSharp(width, height);
  }

  failed(token) {
    // A newer source also rejects the older decode; only the current picture's failure shows.
    if (token !== this.token) return;
    if (!this.image.complete) {
      const settle = () => this.failed(token);
      this.image.addEventListener('load', settle, { once: true });
      this.image.addEventListener('error', settle, { once: true });
      return;
    }
    // A picture too large to decode ahead may still be drawn: it is shown as it comes.
    if (this.image.naturalWidth > 0) {
      this.arrived(token);
      return;
    }
    clearTimeout(this.progressTimer);
    this.progress.textContent = '原图无法显示';
    this.progress.classList.add('is-failed');
    this.progress.hidden = false;
  }

  // Fetches these results' originals ahead once the current one is in, one after another in
  // the order given, so that the next picture, the likeliest wanted, has the link to itself.
  fetchAhead(items) {
    const wanted = items.filter((item) => item && item.url !== this.item?.url).slice(0, MAX_AHEAD).map((item) => item.url);
    this.letGo(...wanted);
    const token = this.token;
    const fetchFrom = (i) => {
      if (i >= wanted.length || token !== this.token) return;
      const next = () => fetchFrom(i + 1);
      let img = this.ahead.get(wanted[i]);
      if (!img) {
        img = new Image();
        img.fetchPriority = 'low';
        img.decoding = 'async';
        img.src = wanted[i];
        this.ahead.set(wanted[i], img);
      }
      if (img.complete) {
        next();
      } else {
        img.addEventListener('load', next, { once: true });
        img.addEventListener('error', next, { once: true });
      }
    };
    fetchFrom(0);
  }

  // Drops every fetch ahead but those of the given URLs: a download that no image waits on
  // any more is cancelled.
  letGo(...keep) {
    for (const [url, img] of this.ahead) {
      if (keep.includes(url)) continue;
      img.removeAttribute('src');
      this.ahead.delete(url);
    }
  }

  releaseHanded() {
    this.handed?.removeAttribute('src');
    this.handed = null;
  }

  clear() {
    this.token += 1;
    this.item = null;
    this.sharp = false;
    clearTimeout(this.progressTimer);
    this.progress.hidden = true;
    this.letGo();
    this.releaseHanded();
    this.image.classList.remove('is-sharp');
    this.image.removeAttribute('src');
    this.preview.removeAttribute('src');
  }
}
