// Packs the built page into the zip archive the plug-in embeds:
//   node scripts/pack-web-archive.mjs <page folder> <archive>
// The archive depends on the files' names and bytes alone (entries sorted by name, one fixed time stamp, fixed
// attributes, deflate), so the same page always gives the same archive. The archive is rewritten only when its
// bytes change, so an unchanged page does not rebuild the binary data. fflate (the page's packages) writes it.

import { existsSync, readdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, relative, sep } from "node:path";
import { pathToFileURL } from "node:url";

const require = createRequire(new URL("../webui/package.json", import.meta.url));
const { zipSync } = require("fflate");

// 1980-01-01 00:00:00 local time, the earliest time a zip entry can carry; DOS times are local, so this is the
// same stamp in every time zone.
const fixedTime = new Date(1980, 0, 1, 0, 0, 0);
const regularFileMode = 0o100644;
const unix = 3;

function listFiles(root, folder = root, found = []) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) listFiles(root, path, found);
    else if (entry.isFile()) found.push(relative(root, path).split(sep).join("/"));
    else throw new Error(`${path} is neither a file nor a folder`);
  }
  return found;
}

// Returns the archive of every file under the folder, named by its path relative to the folder.
export function packFolder(folder) {
  const names = listFiles(folder).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  if (names.length === 0) throw new Error(`${folder} holds no files`);
  const entries = {};
  for (const name of names) {
    if (name.split("/").includes("..") || name.includes("\\")) throw new Error(`unsafe entry name ${name}`);
    const options = { level: 9, mem: 12, mtime: fixedTime, os: unix, attrs: (regularFileMode << 16) >>> 0 };
    entries[name] = [new Uint8Array(readFileSync(join(folder, name))), options];
  }
  // fflate writes the entries in the order of the object's keys, which is insertion order for these names.
  return Buffer.from(zipSync(entries));
}

function main([folder, archive]) {
  if (folder === undefined || archive === undefined) {
    throw new Error("usage: node pack-web-archive.mjs <page folder> <archive>");
  }
  const bytes = packFolder(folder);
  if (existsSync(archive) && Buffer.compare(readFileSync(archive), bytes) === 0) return;
  const temporary = `${archive}.tmp`;
  writeFileSync(temporary, bytes);
  renameSync(temporary, archive);
}

if (process.argv[1] !== undefined && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main(process.argv.slice(2));
}
