// CSS Modules rename each class; an element keeps its plain name beside the renamed ones, because the editor's
// tests, the tour and the native side's scripts find elements by those names. Results are remembered, since the
// meters re-render their segments many times a second.

type Sheet = Readonly<Record<string, string>>;
type Name = string | false | null | undefined;

export function classes(...sheets: Sheet[]) {
  const known = new Map<string, string>();
  const one = (name: string) =>
    [...sheets.flatMap((sheet) => (sheet[name] === undefined ? [] : [sheet[name]])), name].join(" ");
  return (...names: Name[]): string => {
    const key = names.length === 1 ? names[0] || "" : names.filter(Boolean).join(" ");
    let found = known.get(key);
    if (found === undefined) {
      found = key
        .split(" ")
        .filter((name) => name !== "")
        .map(one)
        .join(" ");
      known.set(key, found);
    }
    return found;
  };
}
