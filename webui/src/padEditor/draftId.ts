// Every opening of the pad editor gets its own draft id, so that late answers for a closed editor are ignored
// natively: four random 32-bit values from the cryptographic source, each as 8 lower-case hex digits.
export function newDraftId(): string {
  const words = crypto.getRandomValues(new Uint32Array(4));
  return Array.from(words, (word) => word.toString(16).padStart(8, "0")).join("");
}
