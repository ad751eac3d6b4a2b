// The server's API as the page uses it: the session cookie travels by
// itself, every change carries the session's CSRF header, and an error is
// an ApiError with the server's own words.

let csrf = '';
let onSignedOut = () => {};
let onReachable = () => {};

export class ApiError extends Error {
  constructor(status, words, body = null) {
    super(words);
    this.status = status;
    this.body = body;
  }
  // The server could not be reached at all (no HTTP answer).
  get unreachable() {
    return this.status === 0;
  }
}

export function setSession(token) {
  csrf = token || '';
}

export function whenSignedOut(callback) {
  onSignedOut = callback;
}

export function whenReachability(callback) {
  onReachable = callback;
}

const kChangeMethods = new Set(['POST', 'PUT', 'PATCH', 'DELETE']);

export async function request(method, path, {json, body, contentType, raw = false} = {}) {
  const headers = {Accept: 'application/json'};
  if (kChangeMethods.has(method) && csrf) headers['X-CSRF-Token'] = csrf;
  let payload = body;
  if (json !== undefined) {
    payload = JSON.stringify(json);
    headers['Content-Type'] = 'application/json';
  } else if (contentType) {
    headers['Content-Type'] = contentType;
  }
  let response;
  try {
    response = await fetch(path, {method, headers, body: payload, credentials: 'same-origin',
                                  cache: 'no-store'});
  } catch (error) {
    onReachable(false);
    throw new ApiError(0, 'The server cannot be reached.');
  }
  onReachable(true);
  if (raw && response.ok) return response;
  const text = await response.text();
  let parsed = null;
  try {
    parsed = text ? JSON.parse(text) : null;
  } catch (error) {
    parsed = null;
  }
  if (!response.ok) {
    const words = (parsed && parsed.error) || `The server answered ${response.status}.`;
    if (response.status === 401 && path !== '/api/v1/session') onSignedOut();
    const error = new ApiError(response.status, words, parsed);
    error.retryAfter = Number(response.headers.get('Retry-After')) || 0;
    throw error;
  }
  return parsed;
}

export const get = (path) => request('GET', path);
export const put = (path, json) => request('PUT', path, {json});
export const post = (path, json) => request('POST', path, {json});
export const patch = (path, json) => request('PATCH', path, {json});
export const del = (path) => request('DELETE', path);

export function devicePath(id) {
  return `/api/v1/devices/${encodeURIComponent(id)}`;
}

let forms = null;  // asked once: the table is the server program's own

// The settings each kind takes, for forms: {tx: [ROW, ...], rx: [...]}.
export async function settingForms() {
  if (!forms) forms = await get('/api/v1/settings');
  return forms;
}
