// The folders a picture lies in, as links: the card's last two, the viewer's whole path.
// The search matches only the name of the folder that holds a file, so a folder's link
// searches for that name as it stands: the most that selects that folder and little else.
import { stateHref } from './address.js';
import { el } from './dom.js';
import { highlighted } from './highlight.js';

const CARD_FOLDERS = 2;

// The folders from the scan directory down to the one holding the file. The scan
// directory's own name heads the path: a file directly in it matches by that name.
export function folderPath(item) {
  const rel = typeof item.rel_path === 'string' ? item.rel_path : '';
  const below = rel.split('/').slice(0, -1).filter((part) => part !== '');
  const abs = typeof item.abs_path === 'string' ? item.abs_path : '';
  const root = rel && abs.endsWith(`/${rel}`) ? abs.slice(0, -rel.length - 1) : '';
  const rootName = root.split('/').pop() ?? '';
  const path = rootName ? [rootName, ...below] : below;
  return path.length ? path : [item.dirname].filter(Boolean);
}

// The search that selects a folder; the service trims the query, so the link does too.
export function folderQuery(name) {
  return name.trim();
}

function folderLink(name, query, state) {
  const q = folderQuery(name);
  if (!q) return el('span', { class: 'folder-name' }, name);
  return el('a', {
    class: 'folder-link', href: stateHref({ ...state, q, page: 1 }), dataset: { folder: q }, title: `搜索文件夹“${q}”`,
  }, ...highlighted(name, query));
}

function joined(names, query, state) {
  return names.flatMap((name, i) => [
    ...(i > 0 ? [el('span', { class: 'folder-sep', 'aria-hidden': 'true' }, '›')] : []),
    folderLink(name, query, state),
  ]);
}

// The card's line: the last two folders, each a link; the whole path in the tooltip.
export function cardFolders(item, query, state) {
  const path = folderPath(item);
  return el('p', { class: 'card-folder', title: path.join(' › ') }, ...joined(path.slice(-CARD_FOLDERS), query, state));
}

// The whole path as links, for the viewer's details.
export function pathSegments(item, query, state) {
  return el('span', { class: 'path-segments' }, ...joined(folderPath(item), query, state));
}

// The folder last followed that holds folders: if its search finds nothing, its pictures
// lie deeper, where its name is not their folder's name.
let followedParent = '';

// Why a followed folder's search may find nothing, or null.
export function folderSearchHint(q) {
  if (!q || q !== followedParent) return null;
  return `文件夹“${q}”里的图片都在它的子文件夹中：搜索只匹配图片所在那一层文件夹的名称`;
}

// A plain click on a folder link anywhere in root hands its folder to follow; a click
// with a modifier keeps the browser's own meaning (a new tab, a new window).
export function followFolderLinks(root, follow) {
  root.addEventListener('click', (event) => {
    const link = event.target instanceof Element ? event.target.closest('a.folder-link') : null;
    if (!link || event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    event.preventDefault();
    const holdsFile = !link.parentElement?.lastElementChild || link === link.parentElement.lastElementChild;
    followedParent = holdsFile ? '' : link.dataset.folder;
    follow(link.dataset.folder);
  });
}
