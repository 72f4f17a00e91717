// Signs a user in to the test issuer as a native app would, over HTTP only: the
// authorization request with PKCE, the provider's sign-in and consent pages, and the
// code exchange. Prints the token reply as JSON.
//   node signin.js ISSUER USER
import crypto from 'node:crypto';

const [issuer, user] = process.argv.slice(2);
if (!issuer || !user) {
  console.error('usage: node signin.js ISSUER USER');
  process.exit(2);
}
const CLIENT_ID = 'velk-zuzo';
const REDIRECT_URI = 'http://127.0.0.1/callback';

const b64url = (buf) => buf.toString('base64url');
const verifier = b64url(crypto.randomBytes(32));
const challenge = b64url(crypto.createHash('sha256').update(verifier).digest());
const state = b64url(crypto.randomBytes(12));

const discovery = await (await fetch(`${issuer}/.well-known/openid-configuration`)).json();

// The sign-in pages keep their state in cookies; one jar for the whole exchange.
const jar = new Map();
async function request(url, init = {}) {
  const headers = { ...(init.headers ?? {}) };
  if (jar.size) headers.cookie = [...jar].map(([k, v]) => `${k}=${v}`).join('; ');
  const res = await fetch(new URL(url, issuer), { ...init, headers, redirect: 'manual' });
  for (const c of res.headers.getSetCookie()) {
    const [pair] = c.split(';');
    const eq = pair.indexOf('=');
    jar.set(pair.slice(0, eq), pair.slice(eq + 1));
  }
  return res;
}

// Follows redirects until the provider either shows a page (an interaction) or sends
// the browser back to the app with the code.
async function follow(res) {
  for (;;) {
    if (res.status < 300 || res.status > 399) return { page: res };
    const location = new URL(res.headers.get('location'), issuer);
    if (location.href.startsWith(REDIRECT_URI)) return { back: location };
    res = await request(location);
  }
}

const auth = new URL(discovery.authorization_endpoint);
auth.search = new URLSearchParams({
  client_id: CLIENT_ID,
  response_type: 'code',
  redirect_uri: REDIRECT_URI,
  scope: 'openid offline_access',
  prompt: 'consent',
  state,
  code_challenge: challenge,
  code_challenge_method: 'S256',
}).toString();

let step = await follow(await request(auth));
for (let i = 0; step.page && i < 4; i += 1) {
  const html = await step.page.text();
  const action = html.match(/action="([^"]+)"/)?.[1];
  const prompt = html.match(/name="prompt" value="([^"]+)"/)?.[1];
  if (!action || !prompt) throw new Error(`unexpected page ${step.page.status}: ${html.slice(0, 300)}`);
  const form = new URLSearchParams({ prompt });
  if (prompt === 'login') {
    form.set('login', user);
    form.set('password', 'any');
  }
  step = await follow(await request(action, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: form.toString(),
  }));
}
if (!step.back) throw new Error('sign-in did not come back to the app');
if (step.back.searchParams.get('state') !== state) throw new Error('state mismatch');
const code = step.back.searchParams.get('code');
if (!code) throw new Error(`no code: ${step.back.search}`);

const token = await fetch(discovery.token_endpoint, {
  method: 'POST',
  headers: { 'content-type': 'application/x-www-form-urlencoded' },
  body: new URLSearchParams({
    grant_type: 'authorization_code',
    code,
    redirect_uri: REDIRECT_URI,
    client_id: CLIENT_ID,
    code_verifier: verifier,
  }).toString(),
});
const body = await token.json();
if (!token.ok) throw new Error(`token exchange ${token.status}: ${JSON.stringify(body)}`);
console.log(JSON.stringify(body));
