// The sign-in service down when the window starts, in the real window: the session
// file's sign-in holds, the header says the service is unreachable, and the mark goes
// once the issuer answers, without a restart. The issuer is the stand-in's, reached
// through a port that is closed at first and then serves its discovery document.
// Photographed under build/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort, launch, screenshot } from './window.mjs';
import { root, startPlatform, until } from './platform.mjs';

const artifacts = process.env.VELK_ARTIFACTS ?? join(root, 'build');
const UNREACHABLE = 'Signed in — sign-in service unreachable, retrying';

describe('the sign-in service down at start', () => {
  let platform;
  let w;
  let issuer;
  let port;
  let realIssuer;
  const header = () => w.insp.evaluate(`document.querySelector('header').textContent`);

  before(async () => {
    platform = await startPlatform();
    // The stand-in's session, with the issuer moved to a port nobody listens on yet.
    const configDir = mkdtempSync(join(tmpdir(), 'velk-e2e-signin-'));
    const session = JSON.parse(readFileSync(join(platform.configDir, 'config.json'), 'utf8'));
    realIssuer = session.issuer.replace(/\/+$/, '');
    port = await freePort();
    session.issuer = `http://127.0.0.1:${port}`;
    writeFileSync(join(configDir, 'config.json'), JSON.stringify(session, null, 2), { mode: 0o600 });
    w = await launch(process.env.VELK_ZUZO_BIN, ['--config-dir', configDir]);
  });
  after(async () => {
    await w?.stop();
    await new Promise((r) => (issuer ? issuer.close(r) : r()));
    await platform?.stop();
  });

  test('signed in from the session file, the header says the sign-in service is unreachable', async () => {
    const s = await until('the session', async () => (await w.insp.call('GetSession')).value);
    assert.equal(s.signed_in, true);
    assert.equal(s.sign_in_service_unreachable, true);
    await until('the header mark', async () => (await header()).includes(UNREACHABLE));
    assert.ok(!(await header()).includes('Not signed in'));
    // The stored token serves the list meanwhile.
    await until('the conversation list', () => w.insp.evaluate(`document.querySelectorAll('li.row[data-conv]').length > 0`));
    await screenshot(join(artifacts, 'signin-unreachable.png'));
  });

  test('the mark goes when the issuer answers, without a restart', async () => {
    // The issuer's address now answers discovery with the stand-in's own document.
    issuer = createServer(async (req, res) => {
      const upstream = await fetch(realIssuer + req.url);
      res.writeHead(upstream.status, { 'content-type': upstream.headers.get('content-type') ?? 'application/json' });
      res.end(await upstream.text());
    });
    await new Promise((r) => issuer.listen(port, '127.0.0.1', r));
    await until('the mark to go', async () => !(await header()).includes(UNREACHABLE), 60000);
    const s = (await w.insp.call('GetSession')).value;
    assert.equal(s.signed_in, true);
    assert.equal(s.sign_in_service_unreachable, false);
    assert.match(w.log(), /velk-zuzo: oidc discovery: sign-in service reachable/);
    assert.equal(w.log().match(/; retrying/g)?.length, 1);
    await screenshot(join(artifacts, 'signin-reachable.png'));
  });
});
