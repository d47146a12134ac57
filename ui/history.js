// One list item per capture. Every text from outside goes in as text, never as markup.
import { formatTakenAt, shortTakenAt, sizeText, waitingText } from './view-logic.js';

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

// Pictures kept on this computer, asked for once per capture and state: every
// view redraws the list, and a thumbnail must not flicker or load again.
const localThumbnails = new Map();

function localThumbnail(item, act) {
  const key = `${item.id}:${item.waiting}`;
  if (!localThumbnails.has(key)) {
    localThumbnails.set(
      key,
      act('local_picture', item.id).then((bytes) => URL.createObjectURL(new Blob([bytes], { type: 'image/png' }))),
    );
  }
  return localThumbnails.get(key);
}

function thumbnail(item, act) {
  const thumb = el('button', 'thumb');
  thumb.type = 'button';
  const img = el('img');
  img.loading = 'lazy';
  img.decoding = 'async';
  img.alt = '';
  img.width = 72;
  img.height = 48;
  if (item.localPicture) {
    localThumbnail(item, act).then(
      (url) => {
        img.src = url;
      },
      () => {
        if (item.imageUrl) img.src = item.imageUrl;
      },
    );
  } else {
    img.src = item.imageUrl;
  }
  thumb.append(img);
  if (item.video) thumb.append(el('span', 'play'));
  if (item.waiting) {
    thumb.disabled = true;
    thumb.setAttribute('aria-label', 'Waiting to upload');
  } else {
    thumb.setAttribute('aria-label', 'Open');
    thumb.addEventListener('click', () => act('open_link', item.id).catch(() => {}));
  }
  return thumb;
}

// What the list does with a capture as a file: save it anywhere, or put the
// picture itself on the clipboard.
function fileLinks(item, act, answer) {
  const links = [
    linkButton('Save as…', () => act('save_as', item.id).then((saved) => saved && answer.said('Saved'), answer.said)),
  ];
  if (!item.video) {
    links.push(
      linkButton('Copy picture', () => act('copy_picture', item.id).then(() => answer.said('Picture copied'), answer.said)),
    );
  }
  return links;
}

function removeButton(item, act) {
  const remove = el('button', 'remove', '×');
  remove.type = 'button';
  if (item.waiting) {
    remove.title = 'Remove (it is not uploaded)';
    remove.setAttribute('aria-label', 'Remove this capture; it is not uploaded');
  } else {
    remove.title = 'Remove (the link stops working)';
    remove.setAttribute('aria-label', 'Remove this capture; its link stops working');
  }
  remove.addEventListener('click', () => act('remove_capture', item.id).catch(() => {}));
  return remove;
}

// `act` is (command, id) => Promise; `answer.copied` confirms a copied link
// and `answer.said(text)` shows any other outcome. `email` is the account
// signed in, which a waiting capture of another account is told apart from.
export function historyItem(item, act, answer, email = '') {
  const li = el('li', 'item');
  li.dataset.id = String(item.id);
  if (item.waiting) li.classList.add('waiting');

  const details = el('div', 'details');
  const text = el('div', 'text');
  const date = el('div', 'date');
  date.dataset.takenAt = String(item.takenAt);
  showTakenAt(date, Date.now());
  const second = item.waiting ? el('div', 'state', waitingText(item, email)) : el('div', 'size muted', sizeText(item));
  text.append(date, second);
  const links = el('div', 'links');
  if (item.waiting) {
    links.append(linkButton('Retry', () => act('retry_upload', item.id).catch(answer.said)));
  } else {
    links.append(
      linkButton('Copy link', () => act('copy_link', item.id).then(answer.copied, () => {})),
      linkButton('Open', () => act('open_link', item.id).catch(() => {})),
    );
  }
  links.append(...fileLinks(item, act, answer));
  details.append(text, links);

  li.append(thumbnail(item, act), details, removeButton(item, act));
  return li;
}
