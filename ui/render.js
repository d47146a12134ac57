// Draws a whole view; every view is complete, so nothing of the previous one is kept.
import {
  accountBlock,
  accountProblem,
  commandLines,
  commandSegments,
  emptyText,
  videoButtonText,
  warningSentence,
} from './view-logic.js';
import { historyItem } from './history.js';

const $ = (id) => document.getElementById(id);

function show(node, visible) {
  node.hidden = !visible;
}

function renderAccount(view) {
  const block = accountBlock(view);
  for (const state of ['signedOut', 'signingIn', 'signedIn']) show($(`account-${state}`), state === block);
  $('account-email').textContent = view.account?.email ?? '';
  $('account-email').title = view.account?.email ?? '';
  const problem = accountProblem(view);
  $('account-problem').textContent = problem ?? '';
  show($('account-problem'), problem !== null);
}

function renderButtons(view) {
  for (const action of ['area', 'full', 'annotate', 'video']) {
    const key = $(`${action}-key`);
    key.textContent = view[`${action}Shortcut`] ?? '';
    show(key, view[`${action}ShortcutOk`] !== false);
  }
  show($('capture-video'), view.videoAvailable === true);
  $('video-text').textContent = videoButtonText(view);
  show($('print-screen-hint'), view.printScreenOk === true);
  const warning = warningSentence(view);
  $('shortcut-warning').replaceChildren(...commandNodes(warning ?? '', commandLines(view)));
  show($('shortcut-warning'), warning !== null);
  renderShortcutToggle(view);
}

function commandNodes(sentence, commands) {
  return commandSegments(sentence, commands).map(({ text, command }) => {
    if (!command) return document.createTextNode(text);
    const node = document.createElement('span');
    node.className = 'command';
    node.textContent = text;
    return node;
  });
}

// Where the desktop binds every key itself, a chord chosen here could only be refused.
function renderShortcutToggle(view) {
  const bound = view.shortcutsBoundByDesktop === true;
  show($('shortcuts-toggle'), !bound);
  if (bound && !$('shortcut-panel').hidden) $('shortcuts-toggle').click();
}

function renderRows(view) {
  for (const row of document.querySelectorAll('.shortcut-row')) {
    const action = row.dataset.action;
    row.querySelector('.key').textContent = view[`${action}Shortcut`] ?? '';
    row.querySelector('.reset').hidden = view[`${action}ShortcutChosen`] !== true;
    if (action === 'video') show(row, view.videoAvailable === true);
  }
}

function renderNotice(view) {
  const notice = view.notice;
  show($('notice'), Boolean(notice));
  $('notice-text').textContent = notice ? notice.text : '';
  $('notice').dataset.kind = notice ? notice.kind : '';
}

function renderHistory(view, act, answer) {
  const history = Array.isArray(view.history) ? view.history : [];
  $('empty-text').textContent = emptyText(view);
  show($('empty-text'), history.length === 0);
  $('history').replaceChildren(...history.map((item) => historyItem(item, act, answer, view.account?.email ?? '')));
}

// `answer` has copied() for a copied link and said(text) for other outcomes.
export function render(view, act, answer) {
  renderAccount(view);
  renderButtons(view);
  renderRows(view);
  $('open-after').checked = view.openAfter === true;
  $('keep-copy').checked = view.keepCopy === true;
  renderNotice(view);
  show($('uploading'), view.uploading === true);
  renderHistory(view, act, answer);
}
