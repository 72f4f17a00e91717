// The demo user's world: conversations (one pinned, one bound to a repository, one driven by an
// ACP bridge, one with an unsolicited worker turn), two local workers, ACP bridges, memories,
// tool policies, model profiles and a workspace file tree. Seed ids are fixed so that scripts
// and end-to-end tests can name them.

const REPO = "https://forge.example.com/demo/velk-zuzo.git";

export const SEED_IDS = {
  pinned: "conv-welcome",
  repo: "conv-relay",
  acp: "conv-acp",
  book: "conv-notes",
  liveWorker: "w-laptop",
  offlineWorker: "w-desktop",
  bridge: "acp-laptop",
};

function ago(now, minutes) {
  return new Date(now - minutes * 60_000);
}

function answer(text, summary) {
  return {
    blocks: [{ type: "paragraph", content: text }],
    source: "velk-brain",
    shortSummary: summary,
  };
}

export function seed(now = Date.now()) {
  const profiles = [
    {
      id: "prof-balanced", name: "Balanced",
      overrides: { planner: "claude-sonnet-4", coder: "qwen3-coder-30b", summarizer: "gpt-4.1-mini" },
      createdAt: ago(now, 60 * 24 * 9), updatedAt: ago(now, 60 * 24 * 2),
    },
    { id: "prof-fast", name: "Fast and cheap", overrides: null, createdAt: ago(now, 60 * 24 * 5), updatedAt: ago(now, 60 * 24 * 5) },
  ];

  const roleOptions = [
    { role: "planner", defaultModel: "claude-sonnet-4", options: ["claude-sonnet-4", "gpt-4.1", "qwen3-235b"] },
    { role: "coder", defaultModel: "qwen3-coder-30b", options: ["qwen3-coder-30b", "claude-sonnet-4", "gpt-4.1"] },
    { role: "summarizer", defaultModel: "gpt-4.1-mini", options: ["gpt-4.1-mini", "llama-3.1-8b"] },
  ];

  const workers = [
    {
      id: SEED_IDS.liveWorker, host: "laptop", slug: "laptop-velk", root: "/home/demo/src/velk-zuzo",
      repoOriginUrl: REPO, branch: "main",
      repos: [REPO, "https://forge.example.com/demo/velk-brain.git", "https://forge.example.com/demo/notes.git"],
      live: true,
    },
    {
      id: SEED_IDS.offlineWorker, host: "desktop", slug: "desktop-infra", root: "/srv/checkouts/infra",
      repoOriginUrl: "https://forge.example.com/demo/infra.git", branch: "develop", repos: [], live: false,
    },
  ];

  const bridges = [
    { id: SEED_IDS.bridge, profile: "coder", host: "laptop", defaultCwd: "/home/demo/src", live: true, lastUsedAt: ago(now, 90) },
    { id: "acp-build-box", profile: "", host: "build-box", defaultCwd: "", live: false, lastUsedAt: null },
  ];

  // Several of each kind the client offers: what the user is like, how they want the agent
  // to work, and where things are.
  const memory = (id, type, title, content, createdDays, updatedDays = createdDays) => ({
    id, type, title, content, createdAt: ago(now, 60 * 24 * createdDays), updatedAt: ago(now, 60 * 24 * updatedDays),
  });
  const memories = [
    memory("mem-1", "user", "Role", "Maintains the velk-zuzo desktop client; reads C++ and TypeScript daily.", 30, 3),
    memory("mem-2", "user", "Editor", "Uses Neovim with clangd.\nPrefers a terminal over IDE dialogs.", 21),
    memory("mem-3", "user", "Time zone", "Works from Berlin, usually 8:00 to 17:00.", 14),
    memory("mem-4", "feedback", "Answer style", "Short answers with the code first; explain only what changed.", 12, 2),
    memory("mem-5", "feedback", "Tests", "Always run the unit tests before proposing a commit.", 9),
    memory("mem-6", "reference", "Issue tracker", "Bugs live at https://forge.example.com/demo/velk-zuzo/issues.", 6),
    memory("mem-7", "reference", "Design notes", "The shared design notes are in docs/ARCHITECTURE.md.", 1),
  ];

  const policies = [
    { id: "pol-1", repoUrl: REPO, toolName: "bash", matchType: "exact", matchPattern: "make test", autoApprove: true, createdAt: ago(now, 60 * 24 * 6) },
    { id: "pol-2", repoUrl: REPO, toolName: "write_file", matchType: "glob", matchPattern: "src/**", autoApprove: false, createdAt: ago(now, 60 * 24 * 4) },
    { id: "pol-3", repoUrl: "", toolName: "web_fetch", matchType: "prefix", matchPattern: "https://docs.", autoApprove: true, createdAt: ago(now, 60 * 24) },
  ];

  const conversations = [
    {
      id: SEED_IDS.pinned, name: "Welcome to velk", slug: "welcome", mode: "general",
      pinnedAt: ago(now, 60 * 24), activeProfileId: "prof-balanced",
      createdAt: ago(now, 60 * 24 * 2), updatedAt: ago(now, 30),
      turns: [
        {
          id: "turn-w1", number: 1, question: "What can you do?", source: "zuzo", role: "user",
          model: "claude-sonnet-4", provider: "anthropic", createdAt: ago(now, 60 * 24 * 2),
          answer: {
            blocks: [
              { type: "paragraph", content: "I can work on your repositories, answer questions and keep notes." },
              { type: "list", items: [[{ type: "paragraph", content: "Code changes with approval" }], [{ type: "paragraph", content: "Reading lists and notes" }]] },
            ],
            source: "velk-brain",
            shortSummary: "I can code, read and take notes.",
          },
        },
        {
          id: "turn-w2", number: 2, question: "Remind me how to ask for tool approval in the demo.", source: "cli",
          model: "claude-sonnet-4", provider: "anthropic", createdAt: ago(now, 30),
          answer: answer("Send a message containing the word approve and I will ask before running commands.",
            "Say approve to see an approval."),
        },
      ],
    },
    {
      id: SEED_IDS.repo, name: "Refactor the relay", slug: "relay", mode: "code",
      repoBinding: REPO, host: "laptop", attachedWorkerId: SEED_IDS.liveWorker,
      createdAt: ago(now, 60 * 5), updatedAt: ago(now, 45),
      turns: [
        {
          id: "turn-r1", number: 1, question: "Where are the relay's durable consumer names built?", source: "zuzo",
          model: "qwen3-coder-30b", provider: "local", createdAt: ago(now, 50),
          answer: {
            blocks: [
              { type: "paragraph", content: "In the relay manager, from the origin id:" },
              { type: "code", language: "cpp", lines: ['auto durable = "velk-zuzo-lc-" + originID;'] },
            ],
            source: "velk-brain",
          },
        },
      ],
      proposal: {
        id: "prop-1", description: "Rename the lifecycle durable helper", status: "draft", createdAt: ago(now, 45),
        files: [
          { id: "sf-1", path: "src/relay/manager.cpp", originalContent: "old\n", proposedContent: "new\n", isDelete: false },
          { id: "sf-2", path: "src/relay/names.hpp", proposedContent: "#pragma once\n", isDelete: false },
        ],
      },
    },
    {
      id: SEED_IDS.acp, name: "ACP pairing session", mode: "code-cowork", type: "acp", acpBridge: SEED_IDS.bridge,
      host: "laptop", createdAt: ago(now, 60 * 3), updatedAt: ago(now, 90),
      turns: [
        {
          id: "turn-a1", number: 1, question: "Run the unit tests through the bridge.", source: "zuzo",
          role: "acp", createdAt: ago(now, 90), answer: answer("All 212 tests passed."),
        },
      ],
    },
    {
      id: SEED_IDS.book, name: "Reading notes", mode: "book", primaryDocumentId: "doc-sicp",
      createdAt: ago(now, 60 * 24 * 7), updatedAt: ago(now, 60 * 8),
      turns: [
        {
          id: "turn-n1", number: 1, question: "Summarise chapter 1.", source: "web",
          createdAt: ago(now, 60 * 9), answer: answer("Chapter 1 builds abstractions with procedures."),
        },
        {
          id: "turn-n2", number: 2, question: "Nightly: index new highlights", role: "task-worker", source: "",
          createdAt: ago(now, 60 * 8), answer: answer("Indexed 14 new highlights."),
        },
      ],
    },
  ];

  const workspace = {
    "README.md": 2214,
    "CMakeLists.txt": 3120,
    "Makefile": 611,
    "src/": {
      "main.cpp": 1402,
      "cli.cpp": 2208,
      "app/": { "app.cpp": 9120, "conversations.cpp": 6034, "turns.cpp": 4410 },
      "relay/": { "manager.cpp": 8841, "manager.hpp": 2101 },
    },
    "frontend/": {
      "package.json": 842,
      "src/": { "App.svelte": 7310, "main.ts": 388, "lib/": { "liveStore.ts": 11820 } },
    },
    "docs/": { "design notes.md": 4100 },
  };

  return {
    profiles, roleOptions, workers, bridges, memories, policies, conversations, workspace,
    userProfile: { displayName: "Demo User", timezone: "Europe/Berlin" },
    activeProfileId: "prof-balanced",
  };
}
