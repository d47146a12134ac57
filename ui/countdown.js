import { countdownSeconds, escapeCancels, startSecondsLeft } from './capture-countdown.js';

// Where the program could not take the key, the hint would promise too much.
document.getElementById('hint').hidden = !escapeCancels(location.search);

const text = document.getElementById('seconds');
startSecondsLeft(countdownSeconds(location.search), (value) => {
  text.textContent = value;
});
