// Gestures and zoom on the viewer's picture. Pointer Events serve mouse, pen and touch alike;
// zoom and pan are one CSS transform on the frame that holds the picture, so no frame of a
// gesture lays anything out. Not zoomed, a horizontal swipe steps and a swipe down closes;
// zoomed, a drag pans. A double tap (two pointer-ups close in time and place; a double click
// is one too) toggles between the fitted picture and its own pixels; pinching, ctrl+wheel
// (the wheel alone once zoomed) and the keys zoom around a point.

const DOUBLE_TAP_MS = 300;
const DOUBLE_TAP_SLOP_PX = 30;
// A press that moved less than this and was let go within the double-tap time is a tap.
const TAP_SLOP_PX = 10;
// A drag is taken as horizontal or vertical once it has moved this far.
const DIRECTION_LOCK_PX = 10;
// A swipe steps past a fifth of the stage's width (no more than 120 px on a wide one), or at
// flick speed past a short distance.
const STEP_SWIPE_FRACTION = 0.2;
const STEP_SWIPE_MAX_PX = 120;
const CLOSE_SWIPE_PX = 110;
const FLICK_PX_PER_MS = 0.45;
const FLICK_MIN_PX = 30;
// Zooming goes at most to four screen pixels for each of the picture's own.
const MAX_OWN_PIXEL_ZOOM = 4;
const MIN_DOUBLE_TAP_ZOOM = 2;
const KEY_ZOOM_FACTOR = 1.5;
// Wheel delta (in pixels) that zooms by a factor of e: a mouse notch of 100 is about 1.4x,
// a touchpad pinch's small deltas zoom smoothly.
const WHEEL_ZOOM_PX = 300;
const SETTLE_MS = 220;

export class PictureGestures {
  // onStep(delta) answers whether it stepped; onClose closes; onZoom(zoomed) follows the zoom.
  constructor(stage, frame, { onStep, onClose, onZoom }) {
    Object.assign(this, { stage, frame, onStep, onClose, onZoom });
    this.fit = { width: 0, height: 0, own: 0 };
    this.scale = 1;
    this.x = 0;
    this.y = 0;
    this.pointers = new Map();
    this.gesture = null;
    this.lastTap = null;
    this.settleTimer = 0;
    stage.addEventListener('pointerdown', (e) => this.down(e));
    stage.addEventListener('pointermove', (e) => this.move(e));
    stage.addEventListener('pointerup', (e) => this.up(e, true));
    stage.addEventListener('pointercancel', (e) => this.up(e, false));
    stage.addEventListener('wheel', (e) => this.wheel(e), { passive: false });
    stage.addEventListener('dragstart', (e) => e.preventDefault());
  }

  get zoomed() {
    return this.scale > 1.001;
  }

  // The fitted box of the picture and its own width in pixels (0 while it is not known).
  setPicture(width, height, own) {
    this.fit = { width, height, own };
    this.frame.style.width = `${width}px`;
    this.frame.style.height = `${height}px`;
    this.scale = Math.min(this.scale, this.maxScale());
    this.place(this.x, this.y, false);
  }

  maxScale() {
    const ownScale = this.fit.own && this.fit.width ? this.fit.own / this.fit.width : 1;
    return Math.max(MAX_OWN_PIXEL_ZOOM, MAX_OWN_PIXEL_ZOOM * ownScale);
  }

  // The picture's own pixels on this screen, or at least a noticeable step for small pictures.
  doubleTapScale() {
    const ownScale = this.fit.own && this.fit.width ? this.fit.own / (this.fit.width * devicePixelRatio) : 0;
    return Math.min(this.maxScale(), Math.max(MIN_DOUBLE_TAP_ZOOM, ownScale));
  }

  reset(animate = false) {
    this.gesture = null;
    this.scale = 1;
    this.apply(0, 0, animate);
    this.frame.style.opacity = '';
  }

  // focus: a point relative to the stage's centre that stays where it is.
  zoomTo(scale, focus = { x: 0, y: 0 }, animate = false) {
    const next = Math.min(this.maxScale(), Math.max(1, scale));
    const ratio = next / this.scale;
    this.scale = next;
    this.place(focus.x - (focus.x - this.x) * ratio, focus.y - (focus.y - this.y) * ratio, animate);
  }

  zoomBy(factor, focus, animate = false) {
    this.zoomTo(this.scale * factor, focus, animate);
  }

  zoomIn() {
    this.zoomBy(KEY_ZOOM_FACTOR, undefined, true);
  }

  zoomOut() {
    this.zoomBy(1 / KEY_ZOOM_FACTOR, undefined, true);
  }

  toggleZoom(focus) {
    if (this.zoomed) this.reset(true);
    else this.zoomTo(this.doubleTapScale(), focus, true);
  }

  // The translation kept so that a zoomed picture never leaves a gap inside the stage.
  place(x, y, animate) {
    const limitX = Math.max(0, (this.fit.width * this.scale - this.stage.clientWidth) / 2);
    const limitY = Math.max(0, (this.fit.height * this.scale - this.stage.clientHeight) / 2);
    this.apply(Math.max(-limitX, Math.min(limitX, x)), Math.max(-limitY, Math.min(limitY, y)), animate);
  }

  apply(x, y, animate) {
    this.x = x;
    this.y = y;
    clearTimeout(this.settleTimer);
    this.frame.classList.toggle('is-settling', animate);
    if (animate) this.settleTimer = setTimeout(() => this.frame.classList.remove('is-settling'), SETTLE_MS);
    this.frame.style.transform = `translate(-50%, -50%) translate(${x}px, ${y}px) scale(${this.scale})`;
    this.stage.classList.toggle('is-zoomed', this.zoomed);
    this.onZoom(this.zoomed);
  }

  // A pointer's position relative to the stage's centre.
  point(event) {
    const box = this.stage.getBoundingClientRect();
    return { x: event.clientX - box.left - box.width / 2, y: event.clientY - box.top - box.height / 2 };
  }

  down(event) {
    if (event.pointerType === 'mouse' && event.button !== 0) return;
    if (event.target.closest('button, a')) return;
    event.preventDefault();
    this.stage.setPointerCapture(event.pointerId);
    const at = this.point(event);
    this.pointers.set(event.pointerId, { ...at, start: at, time: event.timeStamp });
    if (this.pointers.size === 1) this.startDrag(at, event.timeStamp);
    else if (this.pointers.size === 2) this.startPinch();
  }

  startDrag(at, time) {
    this.gesture = { kind: this.zoomed ? 'pan' : 'undecided', start: at, time, x: this.x, y: this.y };
  }

  startPinch() {
    const [a, b] = [...this.pointers.values()];
    if (this.gesture?.kind !== 'pan') this.apply(0, 0, false); // a swipe under way gives way
    this.frame.style.opacity = '';
    this.gesture = { kind: 'pinch', distance: distance(a, b) || 1, middle: middle(a, b), scale: this.scale, x: this.x, y: this.y };
  }

  move(event) {
    const pointer = this.pointers.get(event.pointerId);
    if (!pointer || !this.gesture) return;
    Object.assign(pointer, this.point(event));
    const g = this.gesture;
    if (g.kind === 'pinch') {
      const [a, b] = [...this.pointers.values()];
      const m = middle(a, b);
      const next = Math.min(this.maxScale(), Math.max(1, g.scale * (distance(a, b) / g.distance)));
      this.scale = next;
      const ratio = next / g.scale;
      this.place(m.x - (g.middle.x - g.x) * ratio, m.y - (g.middle.y - g.y) * ratio, false);
      return;
    }
    const dx = pointer.x - g.start.x;
    const dy = pointer.y - g.start.y;
    if (g.kind === 'pan') {
      this.place(g.x + dx, g.y + dy, false);
    } else if (g.kind === 'undecided' && Math.hypot(dx, dy) > DIRECTION_LOCK_PX) {
      g.kind = Math.abs(dx) >= Math.abs(dy) ? 'swipe-x' : dy > 0 ? 'swipe-y' : 'none';
    }
    if (g.kind === 'swipe-x') this.apply(dx, 0, false);
    if (g.kind === 'swipe-y') {
      this.apply(0, Math.max(0, dy), false);
      this.frame.style.opacity = String(Math.max(0.35, 1 - Math.max(0, dy) / (this.stage.clientHeight || 1)));
    }
  }

  up(event, finished) {
    const pointer = this.pointers.get(event.pointerId);
    if (!pointer) return;
    this.pointers.delete(event.pointerId);
    const g = this.gesture;
    if (finished && this.isTap(pointer, event.timeStamp)) this.tapped(pointer, event.timeStamp);
    if (g?.kind === 'pinch') {
      // The finger left on the glass goes on panning from where it is.
      const rest = [...this.pointers.values()][0];
      if (rest) this.gesture = { kind: 'pan', start: { x: rest.x, y: rest.y }, x: this.x, y: this.y };
      else this.settle();
      return;
    }
    if (this.pointers.size === 0) this.finishDrag(g, pointer, event.timeStamp, finished);
  }

  isTap(pointer, time) {
    return Math.hypot(pointer.x - pointer.start.x, pointer.y - pointer.start.y) < TAP_SLOP_PX
      && time - pointer.time < DOUBLE_TAP_MS && this.gesture?.kind !== 'pinch';
  }

  tapped(pointer, time) {
    const last = this.lastTap;
    if (last && time - last.time < DOUBLE_TAP_MS && Math.hypot(pointer.x - last.x, pointer.y - last.y) < DOUBLE_TAP_SLOP_PX) {
      this.lastTap = null;
      this.toggleZoom({ x: pointer.x, y: pointer.y });
    } else {
      this.lastTap = { x: pointer.x, y: pointer.y, time };
    }
  }

  finishDrag(g, pointer, time, finished) {
    this.gesture = null;
    if (!g) return;
    const dx = pointer.x - g.start.x;
    const dy = pointer.y - g.start.y;
    const speed = (d) => Math.abs(d) / Math.max(1, time - g.time);
    const flicked = (d) => Math.abs(d) > FLICK_MIN_PX && speed(d) > FLICK_PX_PER_MS;
    if (finished && g.kind === 'swipe-x'
        && (Math.abs(dx) > Math.min(this.stage.clientWidth * STEP_SWIPE_FRACTION, STEP_SWIPE_MAX_PX) || flicked(dx)) && this.onStep(dx < 0 ? 1 : -1)) return;
    if (finished && g.kind === 'swipe-y' && (dy > CLOSE_SWIPE_PX || (dy > 0 && flicked(dy)))) {
      this.onClose();
      return;
    }
    this.settle();
  }

  // After a gesture: back to the fitted picture when it was not zoomed after all, else into bounds.
  settle() {
    this.frame.style.opacity = '';
    if (this.scale < 1.02) this.reset(true);
    else this.place(this.x, this.y, true);
  }

  wheel(event) {
    if (!event.ctrlKey && !this.zoomed) return;
    event.preventDefault();
    const delta = event.deltaY * (event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? 400 : 1);
    this.zoomBy(Math.exp(-delta / WHEEL_ZOOM_PX), this.point(event));
  }
}

const distance = (a, b) => Math.hypot(a.x - b.x, a.y - b.y);
const middle = (a, b) => ({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });
