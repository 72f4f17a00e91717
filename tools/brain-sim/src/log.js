// Plain line logger on standard error. Credentials never pass through here: callers log ids,
// subjects and outcomes, never header values or tokens.
export function makeLogger({ quiet = false, stream = process.stderr } = {}) {
  const write = (level, message, fields) => {
    if (quiet) return;
    let line = `brain-sim: ${level}: ${message}`;
    if (fields) {
      for (const [k, v] of Object.entries(fields)) {
        if (v === undefined) continue;
        line += ` ${k}=${typeof v === "string" ? JSON.stringify(v) : String(v)}`;
      }
    }
    stream.write(line + "\n");
  };
  return {
    info: (m, f) => write("info", m, f),
    warn: (m, f) => write("warn", m, f),
  };
}
