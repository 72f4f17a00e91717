// The truth about the sign-in, in the real window, against the platform stand-in:
// a sign-in the issuer no longer accepts shows as signed out (no network fault claimed),
// and the session file written again by a new sign-in signs the window in again without
// a restart. And a brain service that does not answer at start: turns say there is no
// activity channel until the service answers, then go through without a restart.
// Photographed under build/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort, launch, screenshot } from './window.mjs';
import { openInFirstPane } from './panes.mjs';
import { root, startPlatform, until } from './platform.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');
const NOTICE = 'Not signed in — run: velk login';

/** A configuration directory holding the stand-in's session, changed by `edit`. */
function sessionDir(platform, edit) {
  const dir = mkdtempSync(join(tmpdir(), 'velk-e2e-session-'));
  const session = JSON.parse(readFileSync(join(platform.configDir, 'config.json'), 'utf8'));
  edit(session);
  writeFileSync(join(dir, 'config.json'), JSON.stringify(session, null, 2), { mode: 0o600 });
  return dir;
}

/** Writes the file as the sibling tool does: a finished file renamed over the old one. */
function signInAgain(platform, dir) {
  const tmp = join(dir, 'config.json.tmp-e2e');
  writeFileSync(tmp, readFileSync(join(platform.configDir, 'config.json')), { mode: 0o600 });
  renameSync(tmp, join(dir, 'config.json'));
}

/** The call's failure text as the page shows it, or "" when it succeeded. */
const failure = (w, op, ...args) =>
  w.insp.evaluate(`window.velk.app[${JSON.stringify(op)}](...${JSON.stringify(args)})
    .then(() => '', (e) => String(e?.message ?? e))`);

const helpers = (w) => ({
  header: () => w.insp.evaluate(`document.querySelector('header').textContent`),
  notice: () => w.insp.evaluate(`document.querySelector('header [data-testid=not-signed-in]')?.title ?? null`),
  offline: () => w.insp.evaluate(`!!document.querySelector('header [data-testid=offline]')`),
  rows: () => w.insp.evaluate(`document.querySelectorAll('li.row[data-conv]').length`),
});

describe('a sign-in the issuer refuses', () => {
  let platform;
  let w;
  let dir;

  before(async () => {
    platform = await startPlatform();
    // Tokens the stand-in never issued: the service refuses the access token and the
    // issuer the refresh token, as after a revocation.
    dir = sessionDir(platform, (s) => {
      s.access_token = 'at-revoked';
      s.refresh_token = 'rt-revoked';
    });
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', dir]);
  });
  after(async () => {
    await w?.stop();
    await platform?.stop();
  });

  test('the header says to sign in, calls say the session expired, and nothing claims a network fault', async () => {
    const h = helpers(w);
    await until('the session', async () => (await w.insp.call('GetSession')).value?.signed_in);
    assert.equal(await failure(w, 'GetConversations'), 'acquire bearer token: session expired; re-authentication required');
    await until('the signed-out notice', async () => (await h.notice()) === 'session expired; re-authentication required');
    assert.ok((await h.header()).includes(NOTICE));
    assert.equal(await h.offline(), false, 'no offline mark');
    const s = (await w.insp.call('GetSession')).value;
    assert.equal(s.session_expired, true);
    await screenshot(join(artifacts, 'session-expired.png'));
  });

  test('a new sign-in written to the file signs the window in again, without a restart', async () => {
    const h = helpers(w);
    signInAgain(platform, dir);
    await until('the user in the header', async () => !(await h.header()).includes(NOTICE), 15000);
    await until('the conversation list', async () => (await h.rows()) > 0);
    const s = (await w.insp.call('GetSession')).value;
    assert.equal(s.session_expired, false);
    // The channel the start-up could not mint is there now: a turn goes out.
    assert.equal(await failure(w, 'SendTurn', 'conv-welcome', 'back again', false), '');
    await screenshot(join(artifacts, 'session-signed-in-again.png'));
  });
});

describe('a sign-in refused while a conversation is open', () => {
  let platform;
  let w;
  const file = () => join(platform.configDir, 'config.json');
  const shown = () => w.insp.evaluate(
    `document.querySelectorAll('[data-testid=conversation-view][data-slot="1"] [data-row]').length`);

  before(async () => {
    ({ platform, w } = await openInFirstPane(`true`));
  });
  after(async () => {
    await w?.stop();
    await platform?.stop();
  });

  test('the pane keeps what it shows while the header says to sign in; a new sign-in brings it back', async () => {
    const h = helpers(w);
    await until('the conversation in pane 1', async () => (await shown()) > 0);
    const before = await shown();
    const signedIn = readFileSync(file());
    // Due tokens the issuer never issued: the next call's refresh is refused.
    const session = JSON.parse(signedIn);
    session.access_token = 'at-revoked';
    session.refresh_token = 'rt-revoked';
    session.expiry = '2001-01-01T00:00:00Z';
    writeFileSync(`${file()}.tmp-e2e`, JSON.stringify(session, null, 2), { mode: 0o600 });
    renameSync(`${file()}.tmp-e2e`, file());
    await until('a refused call', async () =>
      (await failure(w, 'GetConversations')) === 'acquire bearer token: session expired; re-authentication required');
    await until('the signed-out notice', async () => (await h.notice()) === 'session expired; re-authentication required');
    assert.equal(await h.offline(), false, 'no offline mark');
    assert.equal(await shown(), before, 'the pane keeps its rows');
    await screenshot(join(artifacts, 'session-expired-pane.png'));

    writeFileSync(`${file()}.tmp-e2e`, signedIn, { mode: 0o600 });
    renameSync(`${file()}.tmp-e2e`, file());
    await until('the user in the header', async () => !(await h.header()).includes(NOTICE), 15000);
    assert.equal(await shown(), before);
    assert.equal(await failure(w, 'SendTurn', 'conv-welcome', 'still here', false), '');
    await screenshot(join(artifacts, 'session-signed-in-again-pane.png'));
  });
});

describe('the brain service down at start', () => {
  let platform;
  let w;
  let proxy;

  before(async () => {
    platform = await startPlatform();
    let brainURL;
    const port = await freePort();
    const dir = sessionDir(platform, (s) => {
      brainURL = s.brain_url.replace(/\/+$/, '');
      s.brain_url = `http://127.0.0.1:${port}`;
    });
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', dir]);
    // The service's address, answered later by the stand-in's service.
    proxy = {
      port,
      server: createServer(async (req, res) => {
        const chunks = [];
        for await (const c of req) chunks.push(c);
        const body = chunks.length ? Buffer.concat(chunks) : undefined;
        const headers = { ...req.headers };
        delete headers.host;
        const upstream = await fetch(brainURL + req.url, { method: req.method, headers, body });
        res.writeHead(upstream.status, Object.fromEntries(upstream.headers));
        res.end(Buffer.from(await upstream.arrayBuffer()));
      }),
    };
  });
  after(async () => {
    await w?.stop();
    await new Promise((r) => (proxy?.server.listening ? proxy.server.close(r) : r()));
    await platform?.stop();
  });

  test('a turn says there is no activity channel until the service answers, then goes through', async () => {
    await until('the session', async () => (await w.insp.call('GetSession')).value?.origin_id);
    await until('the start-up to give up on the channel', () => /velk-zuzo: mint activity channel: /.test(w.log()));
    assert.equal(await failure(w, 'SendTurn', 'conv-welcome', 'too early', false), 'no activity channel — restart velk-zuzo');

    await new Promise((r) => proxy.server.listen(proxy.port, '127.0.0.1', r));
    await until('the channel', () => /velk-zuzo: activity channel minted/.test(w.log()), 30000);
    assert.equal(await failure(w, 'SendTurn', 'conv-welcome', 'now it works', false), '');
  });
});
