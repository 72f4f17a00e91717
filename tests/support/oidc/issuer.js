// A real OpenID Connect issuer for the native sign-in tests: one public client with
// PKCE and rotating refresh tokens, the provider's own development sign-in pages,
// revocation and userinfo. Started by the tests as
//   node issuer.js PORT
// it prints "ready" once it listens on 127.0.0.1:PORT. The line "close" on its standard
// input closes the port (every connection dropped) and "open" opens it again, every
// grant kept in memory, so a test can have the issuer down and back. GET /test/stats
// counts the token requests; POST /test/revoke-access-token with the token as its body
// revokes that access token alone (the revocation endpoint takes the whole grant's
// tokens with it), as an administrator revoking one leaked token would.
import http from 'node:http';
import { createInterface } from 'node:readline';
import Provider from 'oidc-provider';

const CLIENT_ID = 'velk-zuzo';
const REDIRECT_URI = 'http://127.0.0.1/callback';


const port = Number(process.argv[2]);
if (!Number.isInteger(port) || port <= 0) {
  console.error('usage: node issuer.js PORT');
  process.exit(2);
}

const provider = new Provider(`http://127.0.0.1:${port}`, {
  clients: [
    {
      client_id: CLIENT_ID,
      application_type: 'native',
      token_endpoint_auth_method: 'none',
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      redirect_uris: [REDIRECT_URI],
    },
  ],
  features: { devInteractions: { enabled: true }, revocation: { enabled: true } },
  pkce: { required: () => true },
  // Every sign-in of this client gets a refresh token, and every refresh rotates it.
  issueRefreshToken: async (_ctx, client) => client.grantTypeAllowed('refresh_token'),
  rotateRefreshToken: true,
  ttl: { AccessToken: 3600, RefreshToken: 86400, AuthorizationCode: 60, Grant: 86400, Session: 86400, Interaction: 600 },
  cookies: { keys: ['velk-test-cookie-key'] },
});

const stats = { token_requests: 0 };
provider.use(async (ctx, next) => {
  if (ctx.method === 'POST' && ctx.path === '/token') stats.token_requests += 1;
  await next();
});

const handle = provider.callback();
async function revokeAccessToken(req, res) {
  let value = '';
  for await (const chunk of req) value += chunk;
  const token = await provider.AccessToken.find(value);
  if (token) await token.destroy();
  res.statusCode = token ? 200 : 404;
  res.end();
}

const server = http.createServer((req, res) => {
  if (req.method === 'GET' && req.url === '/test/stats') {
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify(stats));
    return;
  }
  if (req.method === 'POST' && req.url === '/test/revoke-access-token') {
    revokeAccessToken(req, res).catch((err) => {
      res.statusCode = 500;
      res.end(String(err));
    });
    return;
  }
  handle(req, res);
});

function open() {
  server.listen(port, '127.0.0.1', () => console.log('ready'));
}
// The test drives the port through standard input, one command a line; its end (the
// test gone) ends the issuer.
createInterface({ input: process.stdin }).on('line', (line) => {
  if (line === 'close') {
    server.close(() => console.log('closed'));
    server.closeAllConnections();
  } else if (line === 'open' && !server.listening) {
    open();
  }
}).on('close', () => process.exit(0));
open();
