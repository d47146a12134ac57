// Decisions the main window takes from a view, kept free of the DOM so node can test them.

export const ACTIONS = ['area', 'full', 'annotate', 'video'];

export function joinList(items) {
  if (items.length <= 1) return items.join('');
  return `${items.slice(0, -1).join(', ')} and ${items[items.length - 1]}`;
}

// The command lines a desktop's keyboard settings can bind to keys.
export function commandLines(view) {
  const options = ['--area', '--full', '--annotate'];
  if (view.videoAvailable) options.push('--video');
  return options.map((option) => `screen-zarn ${option}`);
}

// Names every shortcut the system could not take, or null when all of them
// work. Where the desktop lets no app take keys, says so and what to bind.
export function warningSentence(view) {
  if (view.shortcutsBoundByDesktop === true) {
    return `This desktop does not let apps take shortcuts. To capture with keys, bind ${joinList(
      commandLines(view),
    )} in its keyboard settings.`;
  }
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

// Cuts a sentence into its plain text and the command lines it names, so that
// each command can be kept on one line: broken at its hyphen it reads as two.
export function commandSegments(sentence, commands) {
  const segments = [];
  let rest = sentence;
  while (rest !== '') {
    let first = null;
    for (const command of commands) {
      const at = rest.indexOf(command);
      if (at >= 0 && (first === null || at < first.at)) first = { at, command };
    }
    if (first === null) {
      segments.push({ text: rest, command: false });
      break;
    }
    if (first.at > 0) segments.push({ text: rest.slice(0, first.at), command: false });
    segments.push({ text: first.command, command: true });
    rest = rest.slice(first.at + first.command.length);
  }
  return segments;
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

// The line of a capture that waits for the service. One taken for another
// account says so: Retry then uploads it to the account signed in now.
export function waitingText(item, email) {
  if (item.account && email && item.account !== email) return `Waiting to upload to ${item.account}`;
  return 'Waiting to upload';
}

export function accountBlock(view) {
  const state = view.account?.state;
  return state === 'signedIn' || state === 'signingIn' ? state : 'signedOut';
}

export function accountProblem(view) {
  const problem = view.account?.problem;
  return typeof problem === 'string' && problem !== '' ? problem : null;
}

// The whole date and time of a capture, in the user's locale: the tooltip of
// its line.
export function formatTakenAt(millis, locale, timeZone) {
  const options = { dateStyle: 'medium', timeStyle: 'short' };
  if (timeZone) options.timeZone = timeZone;
  return new Intl.DateTimeFormat(locale, options).format(new Date(millis));
}

const minute = 60_000;
const hour = 60 * minute;
const day = 24 * hour;

// The one-line form that fits beside a thumbnail in a narrow window: how long
// ago within the last day, then the day and time, and the year only when it
// is not this one. A time in the future (a clock set back) is shown as a date.
export function shortTakenAt(millis, now, locale, timeZone) {
  const age = now - millis;
  if (age >= 0 && age < minute) return 'just now';
  if (age >= 0 && age < hour) return `${Math.floor(age / minute)} min ago`;
  if (age >= 0 && age < day) return `${Math.floor(age / hour)} h ago`;
  const zone = timeZone ? { timeZone } : {};
  const year = (when) => new Intl.DateTimeFormat('en', { year: 'numeric', ...zone }).format(new Date(when));
  const options =
    year(millis) === year(now)
      ? { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit', ...zone }
      : { year: 'numeric', month: 'short', day: 'numeric', ...zone };
  return new Intl.DateTimeFormat(locale, options).format(new Date(millis));
}
