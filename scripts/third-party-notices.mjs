// Collects the licences of what the shipped plug-in contains into one notices file:
//   node scripts/third-party-notices.mjs --out FILE --preamble FILE --npm-root DIR
//       [--section TITLE (--debian PACKAGE | --library PATH | --file PATH)...]...
// A section's --debian sources are Debian packages, read from /usr/share/doc/PACKAGE/copyright with their
// installed version; a --library source stands for the Debian package that installed that library; --file
// sources are licence files read as they are. --npm-root names the page's project:
// every package its production dependencies pull in, transitively, is listed with its version, licence and the
// licence files it ships. A missing source is an error, so the file is never silently incomplete.

import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, realpathSync, renameSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

const rule = "=".repeat(78);
const thinRule = "-".repeat(78);

function parseArguments(argv) {
  const options = { sections: [] };
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${flag} needs a value`);
    if (flag === "--out") options.out = value;
    else if (flag === "--preamble") options.preamble = value;
    else if (flag === "--npm-root") options.npmRoot = value;
    else if (flag === "--section") options.sections.push({ title: value, sources: [] });
    else if (flag === "--debian" || flag === "--file" || flag === "--library") {
      const section = options.sections.at(-1);
      if (section === undefined) throw new Error(`${flag} ${value} comes before any --section`);
      section.sources.push({ kind: flag.slice(2), value });
    } else throw new Error(`unknown argument ${flag}`);
  }
  if (!options.out || !options.preamble || !options.npmRoot) {
    throw new Error("--out, --preamble and --npm-root are needed");
  }
  return options;
}

function readText(path) {
  return readFileSync(path, "utf8").replace(/\r\n?/g, "\n").trimEnd();
}

function debianVersion(pkg) {
  try {
    return execFileSync("dpkg-query", ["-W", "-f=${Version}", pkg], { encoding: "utf8" }).trim();
  } catch {
    throw new Error(`the Debian package ${pkg} is not installed`);
  }
}

// The Debian package that installed a library, found from the file the build links (a development symlink
// that leads to the runtime package's file).
function debianPackageOf(library) {
  const path = realpathSync(library);
  // With merged /usr, dpkg may have recorded the file under /lib instead of /usr/lib, or the other way round.
  const candidates = [path, path.startsWith("/usr/") ? path.slice(4) : `/usr${path}`];
  for (const candidate of candidates) {
    try {
      const quiet = { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] };
      const owner = execFileSync("dpkg-query", ["-S", candidate], quiet);
      return owner.split(":")[0].trim();
    } catch {
      // not this spelling of the path
    }
  }
  throw new Error(`no Debian package owns ${library}`);
}

function nativeSection({ title, sources }) {
  const heading = [title];
  const texts = [];
  const packages = new Set();
  for (const source of sources) {
    let label = source.value;
    if (source.kind === "debian" || source.kind === "library") {
      const pkg = source.kind === "library" ? debianPackageOf(source.value) : source.value;
      if (packages.has(pkg)) continue;
      packages.add(pkg);
      heading.push(`Debian package ${pkg} ${debianVersion(pkg)}`);
      label = `/usr/share/doc/${pkg}/copyright`;
    }
    const text = readText(label);
    // Packages built from one source (WebKitGTK's two libraries, the SDK's folders) often share one text.
    const same = texts.find((entry) => entry.text === text);
    texts.push(same ? { label, text: `The same text as ${same.label}.` } : { label, text });
  }
  return { heading, texts };
}

// Node's resolution: the nearest node_modules folder, from the requiring package upwards to the project.
function resolvePackage(name, fromFolder, root) {
  for (let folder = fromFolder; ; folder = dirname(folder)) {
    const candidate = join(folder, "node_modules", name);
    if (existsSync(join(candidate, "package.json"))) return candidate;
    if (folder === root || dirname(folder) === folder) return null;
  }
}

function licenceName(manifest) {
  if (typeof manifest.license === "string") return manifest.license;
  if (manifest.license?.type) return manifest.license.type;
  if (Array.isArray(manifest.licenses)) return manifest.licenses.map((entry) => entry.type ?? entry).join(" OR ");
  return "not stated";
}

function repositoryOf(manifest) {
  const repository = typeof manifest.repository === "string" ? manifest.repository : manifest.repository?.url;
  return repository ?? manifest.homepage ?? "";
}

function npmSections(root) {
  const rootManifest = JSON.parse(readFileSync(join(root, "package.json"), "utf8"));
  const found = new Map();
  const queue = Object.keys(rootManifest.dependencies ?? {}).map((name) => ({ name, from: root, optional: false }));
  while (queue.length > 0) {
    const { name, from, optional } = queue.shift();
    const folder = resolvePackage(name, from, root);
    if (folder === null) {
      if (optional) continue;
      throw new Error(`${name} (needed from ${from}) is not installed; run npm ci in ${root}`);
    }
    if (found.has(folder)) continue;
    const manifest = JSON.parse(readFileSync(join(folder, "package.json"), "utf8"));
    found.set(folder, manifest);
    const optionalPeers = manifest.peerDependenciesMeta ?? {};
    for (const dependency of Object.keys(manifest.dependencies ?? {})) {
      queue.push({ name: dependency, from: folder, optional: false });
    }
    for (const dependency of Object.keys(manifest.optionalDependencies ?? {})) {
      queue.push({ name: dependency, from: folder, optional: true });
    }
    for (const dependency of Object.keys(manifest.peerDependencies ?? {})) {
      if (!optionalPeers[dependency]?.optional) queue.push({ name: dependency, from: folder, optional: false });
    }
  }

  const sections = [];
  for (const [folder, manifest] of found) {
    const licenceFiles = readdirSync(folder)
      .filter((file) => /licen[cs]e|copying|notice/i.test(file) && statSync(join(folder, file)).isFile())
      .sort();
    const heading = [`${manifest.name} ${manifest.version}`, `Licence: ${licenceName(manifest)}`];
    const repository = repositoryOf(manifest);
    if (repository) heading.push(`Source: ${repository.replace(/^git\+/, "")}`);
    const texts = licenceFiles.map((file) => ({ label: file, text: readText(join(folder, file)) }));
    if (texts.length === 0) {
      const text = `The package ships no licence file; its manifest names the licence ${licenceName(manifest)}.`;
      texts.push({ label: "", text });
    }
    sections.push({ name: manifest.name, version: manifest.version, heading, texts });
  }
  const unique = new Map(sections.map((section) => [`${section.name}@${section.version}`, section]));
  const byText = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  return [...unique.values()].sort((a, b) => byText(a.name, b.name) || byText(a.version, b.version));
}

function render(preamble, groups) {
  const lines = [readText(preamble), ""];
  const all = groups.flatMap((group) => group.sections);
  lines.push("Contents", "");
  for (const group of groups) {
    lines.push(group.title);
    for (const section of group.sections) lines.push(`  ${section.heading[0]}`);
    lines.push("");
  }
  for (const section of all) {
    lines.push(rule, ...section.heading, rule, "");
    section.texts.forEach(({ label, text }, index) => {
      if (index > 0) lines.push(thinRule, "");
      if (label) lines.push(`[${label}]`, "");
      lines.push(text, "");
    });
  }
  return `${lines.join("\n").trimEnd()}\n`;
}

const options = parseArguments(process.argv.slice(2));
const text = render(options.preamble, [
  { title: "Native libraries", sections: options.sections.map(nativeSection) },
  { title: "Packages of the editor page", sections: npmSections(options.npmRoot) },
]);
const temporary = `${options.out}.tmp`;
writeFileSync(temporary, text);
renameSync(temporary, options.out);
