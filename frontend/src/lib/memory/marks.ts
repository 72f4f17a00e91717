// How a pane says that what it shows comes from the local memory.

/** While the service's history is on its way. */
export const STORED_COPY = 'stored copy — updating…';
/** When the service could not be reached: what was kept is all there is. */
export const OFFLINE_COPY = 'offline copy';
