// The "Start Screen ZARN when I log in" option. Its state lives with the
// desktop session, not in the view, so the page asks for it on load and each
// time the window is shown again (the user may have changed it elsewhere).
//
// `io` reaches the page:
//   invoke(name, args)   the command bridge
//   checked()            the checkbox's state; setChecked(on)
//   setBusy(busy)        the checkbox takes no clicks while a change is on its way
//   problem(text or null)
export function createLoginStart(io) {
  // Bumped by every change, so that an answer read before it cannot undo it.
  let changes = 0;

  async function load() {
    const seen = changes;
    try {
      const answer = await io.invoke('get_login_start', {});
      if (seen !== changes) return;
      io.setChecked(answer?.on === true);
      io.problem(null);
    } catch (failure) {
      if (seen === changes) io.problem(String(failure));
    }
  }

  async function changed() {
    changes += 1;
    const wanted = io.checked();
    io.setBusy(true);
    try {
      const answer = await io.invoke('set_login_start', { on: wanted });
      io.setChecked(answer?.on === true);
      io.problem(null);
    } catch (failure) {
      // Nothing changed: the box goes back to what the desktop still has.
      io.setChecked(!wanted);
      io.problem(String(failure));
    } finally {
      io.setBusy(false);
    }
  }

  return { load, changed };
}
