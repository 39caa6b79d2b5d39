// Writes the seeds of the Hydrogen and SFZ fuzzers into the two folders named on the command line:
// drumkit.xml of each format generation and archives holding one (the first byte picks which the fuzzer
// reads), and SFZ files with every header, directive and opcode the reader knows.

#include <juce_core/juce_core.h>

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <iostream>
#include <vector>

namespace
{
// Layers sit inside instrumentComponent here. The second component has a layer with nothing but a
// filename, which exercises the defaults, and "../up.wav" points out of the kit's folder.
const char* const components =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<drumkit_info "
    "xmlns=\"http://www.hydrogen-music.org/drumkit\">"
    "<name>Seed</name><author>A</author><license>GPL</license><info>&lt;html>&lt;body>&lt;p>Words&lt;/p>"
    "&lt;/body>&lt;/html></info><instrumentList><instrument><id>0</id><name>Kick</name><volume>0.9</volume>"
    "<pan>-0.5</pan><pitchOffset>1</pitchOffset><gain>1</gain><applyVelocity>false</applyVelocity>"
    "<filterActive>true</filterActive><randomPitchFactor>0.2</randomPitchFactor><Attack>441</Attack>"
    "<Decay>100</Decay><Sustain>0.5</Sustain><muteGroup>3</muteGroup><midiOutNote>36</midiOutNote>"
    "<sampleSelectionAlgo>ROUND_ROBIN</sampleSelectionAlgo><isHihat>1</isHihat><FX1Level>0.5</FX1Level>"
    "<instrumentComponent><component_id>0</component_id><gain>0.5</gain><layer><filename>kick.wav</filename>"
    "<min>0</min><max>0.5</max><gain>1</gain><pitch>0</pitch><ismodified>true</ismodified></layer><layer>"
    "<filename>../up.wav</filename><min>0.5</min><max>1</max></layer></instrumentComponent>"
    "<instrumentComponent><layer><filename>two.wav</filename></layer></instrumentComponent></instrument>"
    "</instrumentList></drumkit_info>\n";
// Layers sit directly in the instrument, with a pan_L and pan_R pair instead of one pan. The first
// layer's max is written with a decimal comma, "0,3", the mute group is -1, and the second
// instrument has no layer at all.
const char* const layers =
    "<drumkit_info><name>Old</name><instrumentList><instrument><name>Snare</name><pan_L>1</pan_L>"
    "<pan_R>0.5</pan_R><muteGroup>-1</muteGroup><layer><filename>sn1.flac</filename><min>0</min><max>0,3</"
    "max>"
    "<gain>1.5</gain></layer><layer><filename>sn2.flac</filename><min>0.31</min><max>1</max></layer>"
    "</instrument><instrument><name>Empty</name></instrument></instrumentList></drumkit_info>";
// No layers of any kind: the instrument itself names its one sample file.
const char* const filenames =
    "<drumkit_info><name>Oldest</name><instrumentList><instrument><id>0</id><filename>hat.flac</filename>"
    "<name>Hat</name><volume>1</volume><isMuted>false</isMuted><pan_L>0.5</pan_L><pan_R>1</pan_R><exclude />"
    "</instrument></instrumentList></drumkit_info>";

const char* const sfz = R"(// every header and directive
<control> default_path=samples/ note_offset=-12 octave_offset=1 set_cc4=90 set_hdcc7=0.5 label_cc4=Pedal
#define $KICK c3
#include "more.sfz"
<global> volume=-3 amp_veltrack=80 ampeg_attack=0.001
<master> output=1
<group> group_label=Snare key=d#3 group=2 off_by=1 seq_length=2 ampeg_decay=0.4 ampeg_sustain=0
<region> sample=snare a.wav seq_position=1 lovel=0 hivel=64 tune=-20 transpose=1 pitch_keytrack=50
<region> sample=snare b.wav seq_position=2 lovel=65 offset=20 end=900 direction=reverse
<group> group=1 /* block
comment */
<region> sample=$KICK.wav key=$KICK lorand=0 hirand=0.5 pan=-30
<region> sample=kick2.wav lokey=c3 hikey=e3 pitch_keycenter=d3 lorand=0.5 hirand=1
<region> sample=hat.wav key=f#2 locc4=64 hicc4=127 lohdcc7=0 hihdcc7=1
<region> sample=*silence key=40
<region> sample=rel.wav key=41 trigger=release
<region> sample=..\up.wav key=43 amplitude=50
<curve> curve_index=0 v000=0 v127=1
<effect> type=lofi
)";
// Covers a header with no space before its opcode, a region spanning two keys (37 to 38) and a
// negative end.
const char* const small = "<region>sample=a.wav key=36\n<region> sample=b.wav lokey=37 hikey=38 end=-1\n";

// Puts the selector in front of the content, because the Hydrogen fuzzer takes the first byte
// modulo 2 (0 for XML, 1 for an archive) and hands the reader only what follows it.
void write(const juce::File& folder, const juce::String& name, char selector, const void* data, size_t size)
{
    juce::MemoryOutputStream seed;
    seed.writeByte(selector);
    seed.write(data, size);
    folder.getChildFile(name).replaceWithData(seed.getData(), seed.getDataSize());
}

// Builds a tar in memory with libarchive, gzipped on request. The whole output, including tar's
// headers and padding, has to fit the fixed buffer of 65536 bytes, so keep the members small.
juce::MemoryBlock tarOf(const std::vector<std::pair<const char*, juce::String>>& files, bool gzip)
{
    std::vector<char> buffer(1 << 16);
    size_t used = 0;
    auto* a = archive_write_new();
    if (gzip)
        archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // libarchive keeps the pointer to `used` and updates it as it writes, so both it and the
    // buffer must outlive the archive handle.
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const auto& [path, text] : files)
    {
        auto* entry = archive_entry_new();
        archive_entry_set_pathname(entry, path);
        // The header carries the size, so it is set before the header is written, and in UTF-8
        // bytes rather than characters to match the data call below.
        archive_entry_set_size(entry, (la_int64_t)text.getNumBytesAsUTF8());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_write_header(a, entry);
        archive_write_data(a, text.toRawUTF8(), text.getNumBytesAsUTF8());
        archive_entry_free(entry);
    }
    // Closing flushes the end-of-archive blocks and the gzip trailer into the buffer; `used` is
    // final only after this.
    archive_write_close(a);
    archive_write_free(a);
    // Copies just the bytes written, as the buffer dies with this function.
    return juce::MemoryBlock(buffer.data(), used);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // getChildFile also takes an absolute path, so either form works on the command line.
    const auto hydrogen = cwd.getChildFile(argv[1]);
    const auto sfzFolder = cwd.getChildFile(argv[2]);
    hydrogen.createDirectory();
    sfzFolder.createDirectory();

    // strlen leaves the terminating zero out of the seed.
    for (const auto& [name, text] : std::vector<std::pair<const char*, const char*>>{
             {"components.xml", components}, {"layers.xml", layers}, {"filenames.xml", filenames}})
        write(hydrogen, name, 0, text, std::strlen(text));
    // The drumkit lies in a subfolder beside two of the samples it names, whose contents are only
    // stubs; "../up.wav" has no member.
    const auto gz =
        tarOf({{"Seed/drumkit.xml", components}, {"Seed/kick.wav", "RIFF"}, {"Seed/two.wav", "x"}}, true);
    write(hydrogen, "kit.h2drumkit", 1, gz.getData(), gz.getSize());
    // The other archive shape: no compression, and drumkit.xml at the root.
    const auto tar = tarOf({{"drumkit.xml", filenames}, {"hat.flac", "fLaC"}}, false);
    write(hydrogen, "plain.tar", 1, tar.getData(), tar.getSize());

    // No selector byte here, since the SFZ fuzzer reads its whole input as text.
    sfzFolder.getChildFile("kit.sfz").replaceWithText(sfz);
    sfzFolder.getChildFile("small.sfz").replaceWithText(small);
    std::cout << "seeds written\n";
    return 0;
}
