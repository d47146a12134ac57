// Decisions the main window takes from a view, kept free of the DOM so node can test them.

export const ACTIONS = ['area', 'full', 'annotate', 'video'];

export function joinList(items) {
  if (items.length <= 1) return items.join('');
  return `${items.slice(0, -1).join(', ')} and ${items[items.length - 1]}`;
}

// Names every shortcut the system could not take, or null when all of them work.
export function warningSentence(view) {
  const taken = [];
  for (const action of ['area', 'full', 'annotate']) {
    if (view[`${action}ShortcutOk`] === false) taken.push(view[`${action}Shortcut`]);
  }
  if (view.videoAvailable && view.videoShortcutOk === false) taken.push(view.videoShortcut);
  if (view.printScreenOk === false) taken.push('Print Screen');
  if (taken.length === 0) return null;
  const verb = taken.length === 1 ? ' is' : ' are';
  return `${joinList(taken)}${verb} in use by another app, so use the buttons or the menu instead.`;
}

export function videoButtonText(view) {
  return `Record a video (${view.videoSeconds} seconds)`;
}

export function emptyText(view) {
  return view.account?.state === 'signedIn'
    ? 'No captures yet. Take one and its link is copied for you.'
    : 'Sign in below, then every capture gets a link you can share.';
}

export function sizeText(item) {
  return `${item.video ? 'Video · ' : ''}${item.width} \u00d7 ${item.height}`;
}

export function accountBlock(view) {
  const state = view.account?.state;
  return state === 'signedIn' || state === 'signingIn' ? state : 'signedOut';
}

export function accountProblem(view) {
  const problem = view.account?.problem;
  return typeof problem === 'string' && problem !== '' ? problem : null;
}

export function formatTakenAt(millis, locale, timeZone) {
  const options = { dateStyle: 'medium', timeStyle: 'short' };
  if (timeZone) options.timeZone = timeZone;
  return new Intl.DateTimeFormat(locale, options).format(new Date(millis));
}
