// Checks the built web archive and the shipped notices:
//   node scripts/check-web-archive.mjs --archive ZIP --page FOLDER --packer SCRIPT --notices FILE...
// The archive must be a sound zip of the page folder, deterministic (the same bytes when the page's files are
// written in another order at another time), hold only names the plug-in serves, and hold index.html with its
// hashed assets. Every notices copy must exist, be the same, and name the main components.

import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, utimesSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { createRequire } from "node:module";

const require = createRequire(new URL("../webui/package.json", import.meta.url));
const { unzipSync } = require("fflate");

const contentSecurityPolicy =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data: blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";
const servedEnding = /(\.html|\.js|\.css|\.[tT][tT][fF]|\.txt)$/;
const noticeHeadings = [
  /^JUCE \d/,
  /^VST3 SDK/,
  /^WebKitGTK$/,
  /^GTK 3$/,
  /^libsecret$/,
  /^libcurl$/,
  /^react \d/,
  /^react-dom \d/,
];

const failures = [];
const check = (ok, message) => {
  if (!ok) failures.push(message);
};

function parseArguments(argv) {
  const options = { notices: [] };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, "");
    if (key === "notices") options.notices.push(argv[i + 1]);
    else options[key] = argv[i + 1];
  }
  return options;
}

// Every entry through the central directory, as JUCE's ZipFile reads it, inflated by fflate.
function readArchive(bytes) {
  const entries = [];
  const data = unzipSync(new Uint8Array(bytes), {
    filter(file) {
      entries.push({ name: file.name, method: file.compression, size: file.originalSize });
      return true;
    },
  });
  for (const entry of entries) entry.data = Buffer.from(data[entry.name] ?? []);
  return entries;
}

function checkArchive(archive, page, packFolder) {
  const bytes = readFileSync(archive);
  const entries = readArchive(bytes);
  const names = entries.map((entry) => entry.name);
  const pageFiles = [];
  const list = (folder, prefix) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      if (entry.isDirectory()) list(join(folder, entry.name), `${prefix}${entry.name}/`);
      else pageFiles.push(`${prefix}${entry.name}`);
    }
  };
  list(page, "");
  check(pageFiles.length === names.length && pageFiles.every((name) => names.includes(name)),
    "the archive does not hold exactly the page's files");

  check(Buffer.compare(bytes, packFolder(page)) === 0, "the archive is not the packed page folder");
  check(
    names.every((name, i) => i === 0 || Buffer.compare(Buffer.from(names[i - 1]), Buffer.from(name)) < 0),
    "entries are not in sorted order",
  );
  for (const entry of entries) {
    const { name } = entry;
    check(!name.split("/").includes("..") && !name.includes("\\") && !name.startsWith("/"), `unsafe name ${name}`);
    check(servedEnding.test(name), `${name} has an ending the plug-in does not serve`);
    check(entry.method === 8, `${name} is not deflated`);
    let original = null;
    try {
      original = readFileSync(join(page, name));
    } catch {}
    check(original !== null && Buffer.compare(original, entry.data) === 0, `${name} is not the page's file`);
    check(entry.data.length === entry.size, `${name} does not have its recorded size`);
  }

  const index = entries.find((entry) => entry.name === "index.html");
  check(index !== undefined, "index.html is missing");
  if (index !== undefined) {
    const html = index.data.toString("utf8");
    check(html.includes(`content="${contentSecurityPolicy}"`), "index.html lacks the content security policy");
    const references = [...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((match) => match[1]);
    const assets = references.filter((reference) => /\.(js|css|ttf)$/i.test(reference));
    for (const kind of [/\.js$/, /\.css$/, /\.ttf$/i]) {
      check(assets.some((reference) => kind.test(reference)), `index.html references no ${kind.source} asset`);
    }
    for (const reference of assets) {
      const hashed = /^\.\/assets\/[^/]+-[A-Za-z0-9_-]{8}\.[a-zA-Z]+$/.test(reference);
      check(hashed, `${reference} is not a relative hashed asset`);
      check(names.includes(reference.slice(2)), `${reference} is referenced but not in the archive`);
    }
  }

  // The same files, written in reverse order with other times, must pack to the same bytes.
  const copy = mkdtempSync(join(tmpdir(), "velto-page-"));
  try {
    const files = [];
    const walk = (folder, prefix) => {
      for (const entry of readdirSync(folder, { withFileTypes: true })) {
        if (entry.isDirectory()) walk(join(folder, entry.name), `${prefix}${entry.name}/`);
        else files.push(`${prefix}${entry.name}`);
      }
    };
    walk(page, "");
    files.reverse().forEach((file, i) => {
      cpSync(join(page, file), join(copy, file));
      utimesSync(join(copy, file), 1_000_000_000 + i * 3_600, 1_500_000_000 + i * 7);
    });
    check(Buffer.compare(packFolder(copy), bytes) === 0, "packing the same files again gives other bytes");
  } finally {
    rmSync(copy, { recursive: true, force: true });
  }
}

function checkNotices(paths) {
  check(paths.length > 0, "no notices file given");
  const texts = paths.map((path) => {
    try {
      check(statSync(path).isFile(), `${path} is not a file`);
      return readFileSync(path, "utf8");
    } catch {
      failures.push(`${path} is missing`);
      return "";
    }
  });
  check(texts.every((text) => text === texts[0]), "the notices copies differ");
  const lines = (texts[0] ?? "").split("\n");
  for (const heading of noticeHeadings) {
    check(lines.some((line) => heading.test(line)), `the notices name nothing matching ${heading.source}`);
  }
}

const options = parseArguments(process.argv.slice(2));
const { packFolder } = await import(pathToFileURL(options.packer).href);
checkArchive(options.archive, options.page, packFolder);
checkNotices(options.notices);

if (failures.length > 0) {
  for (const failure of failures) console.error(failure);
  process.exit(1);
}
