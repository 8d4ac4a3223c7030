// The JSON API. Every call answers with the envelope {code, data, message}.

export class ApiError extends Error {}

let sessionLost = () => {};

// A 401 from any call except the login itself means the session is gone; the handler brings
// the login form back.
export function onSessionLost(handler) {
  sessionLost = handler;
}

export async function api(path, options = {}) {
  let response;
  try {
    response = await fetch(path, { credentials: 'same-origin', ...options });
  } catch (error) {
    if (error.name === 'AbortError') throw error;
    throw new ApiError('无法连接到服务器，请检查网络后重试');
  }
  let envelope;
  try {
    envelope = await response.json();
  } catch (error) {
    if (error.name === 'AbortError') throw error;
    throw new ApiError(`服务器返回了无法识别的响应（HTTP ${response.status}）`);
  }
  if (envelope.code === 401 && path !== '/api/login') sessionLost();
  return envelope;
}
