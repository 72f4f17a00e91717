import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startTestSim } from "./helpers.js";

let sim;
before(async () => { sim = await startTestSim({ accessTTLSeconds: 42 }); });
after(() => sim.stop());

function tokenRequest(form, { basic, contentType = "application/x-www-form-urlencoded" } = {}) {
  const headers = { "Content-Type": contentType };
  if (basic !== undefined) headers.Authorization = "Basic " + Buffer.from(basic).toString("base64");
  return fetch(`${sim.issuerURL}/token`, { method: "POST", headers, body: new URLSearchParams(form).toString() })
    .then(async (r) => ({ status: r.status, headers: r.headers, json: await r.json() }));
}

test("discovery names the authorization, token and device endpoints", async () => {
  const r = await fetch(`${sim.issuerURL}/.well-known/openid-configuration`);
  assert.equal(r.status, 200);
  const doc = await r.json();
  assert.equal(doc.issuer, sim.issuerURL);
  for (const key of ["authorization_endpoint", "token_endpoint", "device_authorization_endpoint"]) {
    assert.ok(doc[key].startsWith(sim.issuerURL + "/"), key);
  }
});

test("refresh grant: client id by Basic or form field, rotation, invalid_grant for a used token", async () => {
  const first = sim.issuer.mintSession();

  // Basic with the id as user name and an empty password
  let r = await tokenRequest({ grant_type: "refresh_token", refresh_token: first.refreshToken }, { basic: "velk-cli:" });
  assert.equal(r.status, 200);
  assert.equal(r.json.token_type, "Bearer");
  assert.equal(r.json.expires_in, 42);
  assert.equal(r.headers.get("cache-control"), "no-store");
  assert.notEqual(r.json.refresh_token, first.refreshToken, "refresh tokens rotate");
  assert.ok(sim.issuer.userForAccessToken(r.json.access_token));
  const second = r.json.refresh_token;

  // the rotated-away token
  r = await tokenRequest({ grant_type: "refresh_token", refresh_token: first.refreshToken, client_id: "velk-cli" });
  assert.equal(r.status, 400);
  assert.equal(r.json.error, "invalid_grant");

  // client id as a form field
  r = await tokenRequest({ grant_type: "refresh_token", refresh_token: second, client_id: "velk-cli" });
  assert.equal(r.status, 200);
  assert.ok(r.json.access_token);
});

test("token endpoint errors", async () => {
  const { refreshToken } = sim.issuer.mintSession();
  const cases = [
    [{ grant_type: "refresh_token", refresh_token: refreshToken }, {}, 401, "invalid_client"],
    [{ grant_type: "refresh_token", refresh_token: refreshToken, client_id: "someone" }, {}, 401, "invalid_client"],
    [{ grant_type: "refresh_token", refresh_token: refreshToken }, { basic: "velk-cli:secret" }, 401, "invalid_client"],
    [{ grant_type: "refresh_token", refresh_token: refreshToken, client_id: "other" }, { basic: "velk-cli:" }, 400, "invalid_request"],
    [{ grant_type: "password", client_id: "velk-cli" }, {}, 400, "unsupported_grant_type"],
    [{ client_id: "velk-cli" }, {}, 400, "invalid_request"],
    [{ grant_type: "refresh_token", client_id: "velk-cli" }, {}, 400, "invalid_request"],
    [{ grant_type: "refresh_token", refresh_token: "rt-made-up", client_id: "velk-cli" }, {}, 400, "invalid_grant"],
    [{ grant_type: "refresh_token", refresh_token: refreshToken, client_id: "velk-cli" }, { contentType: "application/json" }, 400, "invalid_request"],
  ];
  for (const [form, opts, status, error] of cases) {
    const r = await tokenRequest(form, opts);
    assert.equal(r.status, status, JSON.stringify(form));
    assert.equal(r.json.error, error, JSON.stringify(form));
  }
  // none of these used the token up
  const r = await tokenRequest({ grant_type: "refresh_token", refresh_token: refreshToken, client_id: "velk-cli" });
  assert.equal(r.status, 200);
});

test("access tokens stop working when their lifetime is over", () => {
  const { accessToken } = sim.issuer.mintSession();
  assert.equal(sim.issuer.userForAuthorization(`Bearer ${accessToken}`), "u-demo");
  const start = Date.now();
  sim.issuer.now = () => start + 43_000;
  try {
    assert.equal(sim.issuer.userForAuthorization(`Bearer ${accessToken}`), null);
  } finally {
    sim.issuer.now = () => Date.now();
  }
});
