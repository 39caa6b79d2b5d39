// Brings the .ttl files that JUCE 7.0.5's LV2 helper writes into line with the LV2 vocabularies, so that the
// bundle passes lv2_validate (sord_validate over the LV2 schemas) without changing what hosts read:
//   node scripts/lv2-data.mjs BUNDLE PLUGIN-URI HOMEPAGE MAILBOX
// - A toggle parameter is described by its range, atom:Bool, instead of lv2:portProperty (a port's property, not
//   a parameter's); JUCE's LV2 hosting reads atom:Bool as a toggle and its wrapper accepts Bool values. Other
//   port properties on parameters are dropped; their scale points stay.
// - The UI's ui:noUserResize is a feature, not extension data; opts:interface is extension data, not a feature.
// - The maintainer's homepage and mailbox, which JUCE leaves empty (<>, the file itself) when the build names none,
//   are the company's.
// - The plug-in is a doap:Project (it has a maintainer and a release), and the property that the program preset
//   stores is defined.
// Running it again on its own output changes nothing.

import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [bundle, uri, homepage, mailbox] = process.argv.slice(2);
if (!bundle || !uri || !homepage || !mailbox) {
  console.error("usage: node scripts/lv2-data.mjs BUNDLE PLUGIN-URI HOMEPAGE MAILBOX");
  process.exit(2);
}

function rewrite(name, change) {
  const path = join(bundle, name);
  const before = readFileSync(path, "utf8");
  const after = change(before);
  if (after !== before) writeFileSync(path, after);
}

rewrite("dsp.ttl", (text) => {
  const blocks = text.split("\n\n").map((block) => {
    if (!/^plug:\S+\n\ta lv2:Parameter ;/.test(block)) return block;
    const property = block.match(/\n\tlv2:portProperty ([^\n]*) ;/);
    if (!property) return block;
    let result = block.replace(property[0], "");
    if (/lv2:toggled/.test(property[1]))
      result = result.replace("\n\trdfs:range atom:Float ;", "\n\trdfs:range atom:Bool ;");
    return result;
  });
  let result = blocks
    .join("\n\n")
    .replace("\t\tfoaf:homepage <> ;", `\t\tfoaf:homepage <${homepage}> ;`)
    .replace("\t\tfoaf:mbox <> ;", `\t\tfoaf:mbox <mailto:${mailbox}> ;`);
  const extra =
    `\n<${uri}>\n\ta doap:Project .\n\n` +
    `<${uri}:Program>\n\ta rdf:Property ;\n\trdfs:label "Program" ;\n\trdfs:range xsd:int .\n`;
  if (!result.includes(`<${uri}:Program>`)) result += extra;
  return result;
});

rewrite("ui.ttl", (text) =>
  text
    .replace("\t\tui:noUserResize ,\n", "")
    .replace(",\n\t\tui:noUserResize ;", " ;")
    .replace("\t\topts:interface ,\n\t\topts:options ;", "\t\topts:options ;")
    .replace(/\tlv2:optionalFeature\n/, (match) =>
      text.includes("ui:noUserResize") ? `${match}\t\tui:noUserResize ,\n` : match,
    ),
);
