import { recordingSeconds, startCountdown } from './recording-countdown.js';

const text = document.getElementById('countdown');
startCountdown(recordingSeconds(location.search), (value) => { text.textContent = value; });
