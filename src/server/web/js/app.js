// The page: sign-in, the views by the address's #fragment, and the line
// that says when the server cannot be reached.
import {ApiError, del, get, post, setSession, whenReachability, whenSignedOut} from './api.js';
import {clear, el, say, statusLine} from './dom.js';
import {Fleet} from './live.js';
import {renderBackup} from './backup.js';
import {renderDevice} from './device.js';
import {renderDevices} from './devices.js';
import {renderFirmware} from './firmware.js';
import {renderHistory} from './history.js';
import {renderRouting} from './routing.js';

const main = document.getElementById('main');
const nav = document.getElementById('nav');
const who = document.getElementById('who');
const signOutButton = document.getElementById('sign-out');
const banner = document.getElementById('banner');

let fleet = null;
let view = null;  // {name, dispose}

const views = {
  devices: renderDevices,
  routing: renderRouting,
  device: renderDevice,
  firmware: renderFirmware,
  history: renderHistory,
  backup: renderBackup,
};

function route() {
  const hash = decodeURIComponent(location.hash.replace(/^#\/?/, ''));
  const [name, ...rest] = hash.split('/');
  if (name === 'devices' && rest.length) return {name: 'device', arg: rest.join('/')};
  if (views[name]) return {name, arg: ''};
  return {name: 'devices', arg: ''};
}

function show() {
  if (!fleet) return;
  if (view && view.dispose) view.dispose();
  const {name, arg} = route();
  for (const link of nav.querySelectorAll('a')) {
    const current = link.getAttribute('href') === `#/${name === 'device' ? 'devices' : name}`;
    if (current) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  clear(main);
  view = {name, dispose: views[name](main, fleet, arg)};
  main.focus({preventScroll: true});
}

function showBanner() {
  if (!fleet || fleet.reachable) {
    banner.hidden = true;
    return;
  }
  const seconds = Math.round((fleet.retryInMs || 1000) / 1000);
  banner.textContent = `The server cannot be reached. Trying again in ${seconds} s…`;
  banner.hidden = false;
}

function signedIn(session) {
  setSession(session.csrf);
  who.textContent = `Signed in as ${session.name}`;
  who.hidden = false;
  nav.hidden = false;
  signOutButton.hidden = false;
  fleet = new Fleet();
  fleet.addEventListener('reachability', showBanner);
  fleet.start();
  show();
}

function signedOut(message = '') {
  if (fleet) fleet.stop();
  fleet = null;
  if (view && view.dispose) view.dispose();
  view = null;
  setSession('');
  nav.hidden = true;
  who.hidden = true;
  signOutButton.hidden = true;
  banner.hidden = true;
  showSignIn(message);
}

function showSignIn(message) {
  clear(main);
  const field = el('input', {id: 'token', name: 'token', type: 'password', autocomplete: 'off',
                             required: true, spellcheck: 'false'});
  const line = statusLine();
  const button = el('button', {type: 'submit', class: 'primary', text: 'Sign in'});
  const form = el('form', {class: 'sign-in', 'aria-labelledby': 'sign-in-title'},
                  el('h1', {id: 'sign-in-title', text: 'Sign in'}),
                  el('p', {text: 'Paste an access token made with “zentrel-server token add NAME”.'}),
                  el('label', {for: 'token', text: 'Access token'}), field, button, line);
  if (message) say(line, message, 'error');
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    button.disabled = true;
    say(line, 'Signing in…');
    try {
      const session = await post('/api/v1/session', {token: field.value.trim()});
      field.value = '';
      say(line, '');
      signedIn(session);
    } catch (error) {
      let words = error.message;
      if (error.status === 401) words = 'That access token was not accepted.';
      if (error.status === 429) {
        words = `Too many wrong tokens from this computer; try again in ${error.retryAfter || 'a few'} s.`;
      }
      say(line, words, 'error');
      field.focus();
    } finally {
      button.disabled = false;
    }
  });
  main.append(form);
  field.focus();
}

signOutButton.addEventListener('click', async () => {
  try {
    await del('/api/v1/session');
  } catch (error) {
    // Signed out here either way: the cookie is the server's to forget.
  }
  signedOut('Signed out.');
});

whenSignedOut(() => signedOut('The session has ended; sign in again.'));
whenReachability((reachable) => {
  if (fleet) fleet.setReachable(reachable);
});
window.addEventListener('hashchange', show);

let startRetry = 0;

async function start() {
  clearTimeout(startRetry);
  try {
    const session = await get('/api/v1/session');
    banner.hidden = true;
    signedIn(session);
  } catch (error) {
    if (error instanceof ApiError && error.unreachable) {
      if (!document.getElementById('token')) showSignIn('');
      banner.textContent = 'The server cannot be reached. Trying again in 5 s…';
      banner.hidden = false;
      startRetry = setTimeout(start, 5000);
      return;
    }
    banner.hidden = true;
    if (!document.getElementById('token')) showSignIn('');
  }
}

start();
