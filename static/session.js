// Access: the login form, logging out, and the live configuration that says who is logged in.
import { stateFromLocation } from './address.js';
import { ApiError, api, onSessionLost } from './api.js';
import { byId } from './dom.js';
import { clearResults, els, navigate, setFormatChoices, showError } from './grid.js';
import { closeStats } from './stats.js';
import { closeViewer } from './viewer.js';

// As the page shell was rendered; a login takes the live values from the configuration call.
export const session = {
  authEnabled: document.body.dataset.authEnabled === 'true',
  authed: document.body.dataset.authed === 'true',
};

const loginError = byId('login-error');
const loginSubmit = byId('login-submit');
const password = byId('password');
const logoutButton = byId('logout-button');

export function showLogin() {
  // The address keeps naming the photo, which opens again after the login.
  closeViewer({ keepAddress: true });
  clearResults();
  document.body.dataset.view = 'login';
  logoutButton.hidden = true;
  closeStats();
  password.focus();
}

export function showLibrary() {
  document.body.dataset.view = 'library';
  logoutButton.hidden = !(session.authEnabled && session.authed);
}

async function submitLogin(event) {
  event.preventDefault();
  loginError.textContent = '';
  loginSubmit.disabled = true;
  try {
    const envelope = await api('/api/login', {
      method: 'POST',
      body: new URLSearchParams({ password: password.value }),
    });
    if (envelope.code === 200) {
      password.value = '';
      await refreshConfig();
      session.authed = true;
      showLibrary();
      navigate(stateFromLocation(), 'none');
      els.q.focus();
    } else {
      loginError.textContent = envelope.message || '登录失败';
      password.select();
    }
  } catch (failure) {
    loginError.textContent = failure.message;
  } finally {
    loginSubmit.disabled = false;
  }
}

async function logout() {
  try {
    const envelope = await api('/api/logout');
    if (envelope.code !== 200) throw new ApiError(envelope.message || '退出登录失败');
    session.authed = false;
    if (session.authEnabled) showLogin();
  } catch (failure) {
    showError(failure.message);
  }
}

// The page shell may be stale (cached, or rendered before a restart); the config call is
// the live word on the name, the formats and whether this browser is logged in.
async function refreshConfig() {
  try {
    const envelope = await api('/api/config');
    if (envelope.code !== 200) return;
    const config = envelope.data;
    session.authEnabled = config.auth_enabled;
    session.authed = config.authed;
    byId('project-name').textContent = config.project_name;
    document.title = config.project_name;
    setFormatChoices(config.image_formats);
  } catch {
    // The shell's values stay in use.
  }
}

export function initSession() {
  onSessionLost(showLogin);
  byId('login-form').addEventListener('submit', submitLogin);
  logoutButton.addEventListener('click', logout);
}
