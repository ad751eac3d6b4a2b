// The fleet as the server serves it, kept current from the event stream:
// every event makes the device list be fetched again (the server makes it
// once per change), so the views never work out a device's state themselves.
import {ApiError, get} from './api.js';

// The kinds of event the server sends (their `what`).
export const kEventKinds = [
  'found', 'online', 'offline', 'conflict', 'status', 'settings', 'route', 'reboot',
  'factory-reset', 'upgrade', 'access-refused', 'preset-saved', 'preset-recalled',
  'preset-deleted',
];

const kRefreshDelayMs = 200;
const kRetryMs = [1000, 2000, 5000, 10000];
const kStreamRetryMs = 5000;

export class Fleet extends EventTarget {
  constructor() {
    super();
    this.devices = [];
    this.warnings = [];
    this.columns = [];  // the desktop program's table, as the server names it
    this.words = {kinds: [], states: [], images: []};  // the device layer's words
    this.loaded = false;
    this.stream = null;
    this.refreshTimer = 0;
    this.retryTimer = 0;
    this.failures = 0;
    this.reachable = true;
    this.stopped = false;
    this.streamAgainAt = 0;
  }

  byKey(key) {
    return this.devices.find((device) => device.key === key);
  }

  transmitters() {
    return this.devices.filter((device) => device.kind === 'tx');
  }

  receivers() {
    return this.devices.filter((device) => device.kind === 'rx');
  }

  // The served column of a device field ({key, title, words}), if any.
  column(key) {
    return this.columns.find((column) => column.key === key);
  }

  // A kind as the server names it: {kind, name, plural}.
  kind(kind) {
    return this.words.kinds.find((k) => k.kind === kind) || {kind, name: kind, plural: kind};
  }

  // A device's status in the server's words.
  stateWords(status) {
    const state = this.words.states.find((s) => s.status === status);
    return state ? state.words : status;
  }

  start() {
    this.openStream();
    this.refresh();
  }

  stop() {
    this.stopped = true;
    if (this.stream) this.stream.close();
    this.stream = null;
    clearTimeout(this.refreshTimer);
    clearTimeout(this.retryTimer);
  }

  async refresh() {
    clearTimeout(this.refreshTimer);
    this.refreshTimer = 0;
    try {
      const answer = await get('/api/v1/devices');
      this.devices = answer.devices || [];
      this.warnings = answer.warnings || [];
      this.columns = answer.columns || [];
      this.words = answer.words || this.words;
      if (this.stopped) return;
      this.loaded = true;
      this.setReachable(true);
      this.dispatchEvent(new Event('change'));
      // A stream the server closed (a restart, too many streams) opens again.
      if (!this.stream && Date.now() >= this.streamAgainAt) this.openStream();
    } catch (error) {
      if (error instanceof ApiError && error.unreachable) this.setReachable(false);
    }
  }

  soon() {
    if (!this.refreshTimer) {
      this.refreshTimer = setTimeout(() => this.refresh(), kRefreshDelayMs);
    }
  }

  setReachable(reachable) {
    if (reachable) this.failures = 0;
    if (reachable === this.reachable) return;
    this.reachable = reachable;
    this.dispatchEvent(new Event('reachability'));
    if (!reachable) this.scheduleRetry();
  }

  // While the server is away: try again, more slowly each time.
  scheduleRetry() {
    clearTimeout(this.retryTimer);
    const wait = kRetryMs[Math.min(this.failures, kRetryMs.length - 1)];
    this.failures += 1;
    this.retryInMs = wait;
    this.retryTimer = setTimeout(async () => {
      await this.refresh();
      if (!this.reachable && !this.stopped) {
        this.scheduleRetry();
        this.dispatchEvent(new Event('reachability'));
      }
    }, wait);
  }

  openStream() {
    if (this.stream) this.stream.close();
    const stream = new EventSource('/api/v1/events/stream');
    this.stream = stream;
    stream.addEventListener('open', () => {
      this.setReachable(true);
      this.soon();  // what changed while the stream was down
    });
    stream.addEventListener('error', () => {
      // The browser reconnects a dropped stream by itself; whether the
      // server is there at all, or has signed this page out, the list's
      // fetch tells (and starts the retries when it is not there).
      if (stream.readyState === EventSource.CLOSED) {
        this.stream = null;
        this.streamAgainAt = Date.now() + kStreamRetryMs;
      }
      this.soon();
    });
    for (const kind of kEventKinds) {
      stream.addEventListener(kind, (message) => {
        let event = null;
        try {
          event = JSON.parse(message.data);
        } catch (error) {
          return;
        }
        this.dispatchEvent(new CustomEvent('event', {detail: event}));
        this.soon();
      });
    }
  }
}
