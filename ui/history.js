// One list item per capture. Every text from outside goes in as text, never as markup.
import { formatTakenAt, shortTakenAt, sizeText } from './view-logic.js';

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function linkButton(text, onClick) {
  const button = el('button', 'link', text);
  button.type = 'button';
  button.addEventListener('click', onClick);
  return button;
}

// "2 min ago" grows stale while the window stays open: the page calls this
// again for every line each minute.
export function showTakenAt(node, now) {
  const takenAt = Number(node.dataset.takenAt);
  node.textContent = shortTakenAt(takenAt, now);
  node.title = formatTakenAt(takenAt);
}

// `act` is (command, id) => Promise, `copied` shows the confirmation.
export function historyItem(item, act, copied) {
  const li = el('li', 'item');
  li.dataset.id = String(item.id);

  const thumb = el('button', 'thumb');
  thumb.type = 'button';
  thumb.setAttribute('aria-label', 'Open');
  const img = el('img');
  img.loading = 'lazy';
  img.decoding = 'async';
  img.alt = '';
  img.width = 72;
  img.height = 48;
  img.src = item.imageUrl;
  thumb.append(img);
  if (item.video) thumb.append(el('span', 'play'));
  thumb.addEventListener('click', () => act('open_link', item.id).catch(() => {}));

  const details = el('div', 'details');
  const text = el('div', 'text');
  const date = el('div', 'date');
  date.dataset.takenAt = String(item.takenAt);
  showTakenAt(date, Date.now());
  text.append(date, el('div', 'size muted', sizeText(item)));
  const links = el('div', 'links');
  links.append(
    linkButton('Copy link', () =>
      act('copy_link', item.id).then(copied, () => {}),
    ),
    linkButton('Open', () => act('open_link', item.id).catch(() => {})),
  );
  details.append(text, links);

  const remove = el('button', 'remove', '×');
  remove.type = 'button';
  remove.title = 'Remove (the link stops working)';
  remove.setAttribute('aria-label', 'Remove this capture; its link stops working');
  remove.addEventListener('click', () => act('remove_capture', item.id).catch(() => {}));

  li.append(thumb, details, remove);
  return li;
}
