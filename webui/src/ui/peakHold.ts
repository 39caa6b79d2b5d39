// Peak hold of a mixer lane: the held level rises at once to a new maximum and starts a one-second window; a
// window that ends without a new maximum hands over to the largest level seen during it.

import { minDb } from "./levels";

export const holdMs = 1000;

export class PeakHold {
  held = minDb;
  private windowMax = minDb;
  private windowEnd = -Infinity;

  update(db: number, now: number = Date.now()): number {
    if (now >= this.windowEnd) {
      this.held = this.windowMax;
      this.windowMax = minDb;
      this.windowEnd = now + holdMs;
    }
    if (db > this.held) {
      this.held = db;
      this.windowMax = minDb;
      this.windowEnd = now + holdMs;
    } else {
      this.windowMax = Math.max(this.windowMax, db);
    }
    return this.held;
  }
}
