// What the local memory kept of a conversation, shown at once when it is opened and while
// the service cannot be reached. The stored turns stand in the entry's `stored` rows,
// beside its own rows and never read by the reducers, until the service's first history
// arrives and wins (history.ts clears them); the steps folded from the stored events stay,
// filed under their turns. Stored events are folded by the live reducers themselves, so a
// reopened turn shows its steps as they were seen live.
import { reduceActivity } from './activity';
import { reduceAttention } from './attention';
import { eventParts, isRec, list } from './read';
import { change, newEntry, type ArchivedActivity, type ConvEntry, type MessageRow } from './state';
import { reduceSubagent } from './subagent';
import { historyRows, withKnownAnswers } from './history';

/** The entry the stored events make, folded from nothing in the order they arrived. */
export function foldStored(events: unknown[]): ConvEntry {
  let e = newEntry();
  for (const envelope of events) {
    const { type, p } = eventParts(envelope);
    if (type.startsWith('attention.')) e = reduceAttention(e, type, p);
    else if (type.startsWith('activity.')) e = reduceActivity(e, type, p);
    else if (type.startsWith('subagent.')) e = reduceSubagent(e, type, p);
  }
  return e;
}

/** A row as the stored copy shows it: marked, and never read aloud again. */
function storedRow(r: MessageRow): MessageRow {
  const { voice: _, ...row } = r;
  return { ...row, stored: true };
}

/** The stored turns, with answers the events saw that the kept history had not yet, then
 *  the turns only the events saw (run live after that history was kept). */
function storedRows(turns: MessageRow[], folded: ConvEntry): MessageRow[] {
  const rows = withKnownAnswers(turns, folded.messages);
  const shown = new Set(turns.map((r) => r.turn_id).filter(Boolean));
  for (const r of folded.messages) if (r.turn_id && !shown.has(r.turn_id)) rows.push(r);
  return rows.map(storedRow);
}

/** Shows what the memory holds of `id` until the service's history arrives; once it has,
 *  only steps of turns the entry has no steps for are taken. */
export function setStored(id: string, stored: unknown): void {
  if (!id || !isRec(stored)) return;
  const folded = foldStored(list(stored.events));
  change(id, true, (e) => {
    let turnActivity = e.turnActivity;
    folded.turnActivity.forEach((steps: ArchivedActivity, turnID: string) => {
      if (!turnActivity.has(turnID)) turnActivity = turnActivity.set(turnID, steps);
    });
    if (e.loaded) return turnActivity === e.turnActivity ? e : { ...e, turnActivity };
    return { ...e, turnActivity, stored: storedRows(historyRows(list(stored.turns)), folded) };
  });
}

const merged = new WeakMap<ConvEntry, MessageRow[]>();

/** The rows a view shows: the stored copy's turns that events have not brought again,
 *  then the entry's own rows (newer than any stored copy of them). */
export function shownRows(e: ConvEntry): MessageRow[] {
  if (e.stored.length === 0) return e.messages;
  let rows = merged.get(e);
  if (!rows) {
    const live = new Set(e.messages.map((r) => r.turn_id).filter(Boolean));
    rows = [...e.stored.filter((r) => !r.turn_id || !live.has(r.turn_id)), ...e.messages];
    merged.set(e, rows);
  }
  return rows;
}
