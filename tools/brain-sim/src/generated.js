// A heavy user's account: `count` conversations beside the seeded ones, with names, modes,
// repositories, pins and times drawn from a fixed seed, so that every run with the same count
// lists the same conversations (times relative to the start). Ids are conv-gen-00001 and up.

const TOPICS = [
  "release notes", "flaky test", "memory leak", "login page", "build cache", "database migration",
  "API pagination", "error budget", "on-call handover", "reading list", "tax return", "holiday plan",
  "parser rewrite", "dark mode", "search index", "deploy script", "rate limiter", "backup restore",
  "crash report", "onboarding guide", "benchmark", "dependency update", "code review", "budget",
];
const VERBS = ["Fix the", "Plan the", "Review the", "Draft the", "Debug the", "Explain the", "Speed up the", "Notes on the"];
const MODES = ["general", "code", "book", "skill", "code-cowork"];
const REPOS = [
  "https://forge.example.com/demo/velk-zuzo.git",
  "https://forge.example.com/demo/velk-brain.git",
  "https://forge.example.com/demo/infra.git",
];
const YEAR_MIN = 365 * 24 * 60;

// mulberry32: small, fast and the same on every Node version.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function generatedConversations(count, now = Date.now(), seed = 38) {
  const rnd = random(seed);
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const out = [];
  for (let i = 1; i <= count; i++) {
    const updatedMin = Math.floor(rnd() * YEAR_MIN);
    const createdMin = updatedMin + Math.floor(rnd() * 60 * 24 * 30);
    const c = {
      id: `conv-gen-${String(i).padStart(5, "0")}`,
      name: `${pick(VERBS)} ${pick(TOPICS)} #${i}`,
      slug: `gen-${i}`,
      mode: pick(MODES),
      createdAt: new Date(now - createdMin * 60_000),
      updatedAt: new Date(now - updatedMin * 60_000),
      turns: [],
    };
    if (rnd() < 0.2) c.repoBinding = pick(REPOS);
    if (rnd() < 0.01) c.pinnedAt = new Date(now - updatedMin * 60_000);
    out.push(c);
  }
  return out;
}
