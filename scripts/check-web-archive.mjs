// Checks the built web archive and the shipped notices:
//   node scripts/check-web-archive.mjs --archive ZIP --page FOLDER --packer SCRIPT --notices FILE...
// The archive must be a sound zip of the page folder, deterministic (the same bytes when the page's files are
// written in another order at another time), hold only names the plug-in serves, and hold index.html with its
// hashed assets. Every notices copy must exist, be the same, and name the main components.

import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, utimesSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { inflateRawSync } from "node:zlib";

const contentSecurityPolicy =
  "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data: blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";
const servedEnding = /(\.html|\.js|\.css|\.[tT][tT][fF]|\.txt|\.riv|\.wasm)$/;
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

function crc32(bytes) {
  let crc = -1;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; ++k) crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
  }
  return (crc ^ -1) >>> 0;
}

// Reads every entry through the central directory, as JUCE's ZipFile does, and inflates it.
function readArchive(bytes) {
  const end = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  if (end < 0) throw new Error("no end of central directory");
  const count = bytes.readUInt16LE(end + 10);
  let at = bytes.readUInt32LE(end + 16);
  const entries = [];
  for (let i = 0; i < count; ++i) {
    if (bytes.readUInt32LE(at) !== 0x02014b50) throw new Error(`bad central directory record ${i}`);
    const nameLength = bytes.readUInt16LE(at + 28);
    const entry = {
      method: bytes.readUInt16LE(at + 10),
      time: bytes.readUInt16LE(at + 12),
      date: bytes.readUInt16LE(at + 14),
      crc: bytes.readUInt32LE(at + 16),
      packedSize: bytes.readUInt32LE(at + 20),
      size: bytes.readUInt32LE(at + 24),
      offset: bytes.readUInt32LE(at + 42),
      name: bytes.toString("utf8", at + 46, at + 46 + nameLength),
    };
    at += 46 + nameLength + bytes.readUInt16LE(at + 30) + bytes.readUInt16LE(at + 32);
    const local = entry.offset;
    if (bytes.readUInt32LE(local) !== 0x04034b50) throw new Error(`${entry.name}: bad local header`);
    const start = local + 30 + bytes.readUInt16LE(local + 26) + bytes.readUInt16LE(local + 28);
    const stored = bytes.subarray(start, start + entry.packedSize);
    entry.data = entry.method === 8 ? inflateRawSync(stored) : stored;
    entries.push(entry);
  }
  return entries;
}

function checkArchive(archive, page, packFolder) {
  const bytes = readFileSync(archive);
  const entries = readArchive(bytes);
  const names = entries.map((entry) => entry.name);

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
    check(entry.time === 0 && entry.date === 0x21, `${name} carries a time stamp of its own`);
    check(entry.data.length === entry.size && crc32(entry.data) === entry.crc, `${name} does not match its CRC`);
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
