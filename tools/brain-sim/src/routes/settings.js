// Memories, tool policies, model profiles and the user's own settings.
import { readJSON, textField, flagField, textMapField, sendJSON, sendEmpty, badRequest } from "../http.js";
import * as wire from "../wire.js";

function isValidTimeZone(tz) {
  try {
    new Intl.DateTimeFormat("en", { timeZone: tz });
    return true;
  } catch {
    return false;
  }
}

export function register(router, { store }) {
  // memories
  router.add("GET", "/api/memories", ({ res }) => sendJSON(res, 200, store.memories.map(wire.memoryItem)));
  router.add("POST", "/api/memories", async ({ req, res }) => {
    const body = await readJSON(req);
    const m = store.createMemory(textField(body, "type", { required: true }), textField(body, "content", { required: true }));
    sendJSON(res, 201, { id: m.id });
  });
  router.add("PUT", "/api/memories/:id", async ({ req, res, params }) => {
    store.memory(params.id);
    const body = await readJSON(req);
    store.updateMemory(params.id, textField(body, "content", { required: true }));
    sendEmpty(res);
  });
  router.add("DELETE", "/api/memories/:id", ({ res, params }) => {
    store.deleteMemory(params.id);
    sendEmpty(res);
  });

  // tool policies
  router.add("GET", "/api/user/policy", ({ res }) => sendJSON(res, 200, store.policies.map(wire.policyEntry)));
  router.add("PATCH", "/api/user/policy/:id", async ({ req, res, params }) => {
    const p = store.policy(params.id);
    const body = await readJSON(req);
    p.autoApprove = flagField(body, "auto_approve", { required: true });
    sendJSON(res, 200, wire.policyEntry(p));
  });
  router.add("DELETE", "/api/user/policy/:id", ({ res, params }) => {
    store.deletePolicy(params.id);
    sendEmpty(res);
  });

  // model profiles
  router.add("GET", "/api/model-profiles", ({ res }) => sendJSON(res, 200, store.profiles.map(wire.modelProfile)));
  router.add("POST", "/api/model-profiles", async ({ req, res }) => {
    const body = await readJSON(req);
    const p = store.createProfile(textField(body, "name", { required: true }), textMapField(body, "overrides"));
    sendJSON(res, 201, wire.modelProfile(p));
  });
  router.add("PUT", "/api/model-profiles/:id", async ({ req, res, params }) => {
    store.profile(params.id);
    const body = await readJSON(req);
    const p = store.updateProfile(params.id, textField(body, "name", { required: true }), textMapField(body, "overrides"));
    sendJSON(res, 200, wire.modelProfile(p));
  });
  router.add("DELETE", "/api/model-profiles/:id", ({ res, params }) => {
    store.deleteProfile(params.id);
    sendEmpty(res);
  });
  router.add("GET", "/api/config/profile-options", ({ res }) => {
    sendJSON(res, 200, { roles: store.roleOptions.map(wire.modelRoleOption) });
  });

  // the user
  router.add("GET", "/api/user/active-profile", ({ res }) => sendJSON(res, 200, wire.activeProfile(store.activeProfile())));
  router.add("PUT", "/api/user/active-profile", async ({ req, res }) => {
    const body = await readJSON(req);
    const id = textField(body, "profile_id", { required: true });
    if (id !== "" && !store.profiles.some((p) => p.id === id)) throw badRequest("unknown profile_id");
    store.setActiveProfile(id);
    sendEmpty(res);
  });
  router.add("GET", "/api/user/profile", ({ res }) => sendJSON(res, 200, wire.userProfile(store.userProfile)));
  router.add("PUT", "/api/user/profile", async ({ req, res }) => {
    const body = await readJSON(req);
    const displayName = textField(body, "display_name", { required: true });
    const timezone = textField(body, "timezone", { required: true });
    if (timezone !== "" && !isValidTimeZone(timezone)) throw badRequest("timezone is not a known IANA zone");
    if (displayName.length > 200) throw badRequest("display_name is too long");
    store.userProfile = { displayName, timezone };
    sendJSON(res, 200, wire.userProfile(store.userProfile));
  });
}
