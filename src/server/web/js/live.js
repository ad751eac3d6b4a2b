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

export class Fleet extends EventTarget {
  constructor() {
    super();
    this.devices = [];
    this.warnings = [];
    this.loaded = false;
    this.stream = null;
    this.refreshTimer = 0;
    this.retryTimer = 0;
    this.failures = 0;
    this.reachable = true;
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

  start() {
    this.refresh();
    this.openStream();
  }

  stop() {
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
      this.loaded = true;
      this.setReachable(true);
      this.dispatchEvent(new Event('change'));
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
      if (!this.reachable) {
        this.scheduleRetry();
        this.dispatchEvent(new Event('reachability'));
      } else if (!this.stream || this.stream.readyState === EventSource.CLOSED) {
        this.openStream();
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
      if (stream.readyState === EventSource.CLOSED) {
        // Refused (signed out, or too many streams): the list's fetch says
        // which, and the retry opens a new stream.
        this.stream = null;
        this.setReachable(false);
      }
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
