import { countdownSeconds, startSecondsLeft } from './capture-countdown.js';

const text = document.getElementById('seconds');
startSecondsLeft(countdownSeconds(location.search), (value) => {
  text.textContent = value;
});
