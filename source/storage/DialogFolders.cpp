/*
 * Keeps the dialogs' folders as attributes of a small XML file and picks the folder a dialog opens
 * in. `read` turns every failure into unset folders, while `write` reports its failure as a
 * result. Neither checks that a folder still exists; `startFolder` does that at the time of use.
 */
#include "storage/DialogFolders.h"

#include "storage/AtomicFile.h"

namespace velto
{
namespace
{

constexpr const char* rootTag = "VELTO_DIALOG_FOLDERS";

juce::File folderFrom(const juce::XmlElement& root, const char* name)
{
    const auto path = root.getStringAttribute(name);
    // A missing attribute gives an empty string, which is no absolute path, so it reads as unset.
    return juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
}

} // namespace

DialogFolders DialogFolders::read(const juce::File& dataFolder)
{
    DialogFolders folders;
    const auto file = fileIn(dataFolder);
    // A file this small is never anything big; a huge one is not ours.
    if (!file.existsAsFile() || file.getSize() > 64 * 1024)
        return folders;
    const auto root = juce::parseXMLIfTagMatches(file.loadFileAsString(), rootTag);
    if (root == nullptr)
        return folders;
    folders.audio = folderFrom(*root, "audio");
    folders.kits = folderFrom(*root, "kits");
    return folders;
}

juce::Result DialogFolders::write(const juce::File& dataFolder) const
{
    juce::XmlElement root(rootTag);
    // An unset folder gets no attribute, which `folderFrom` reads back as unset.
    if (audio != juce::File())
        root.setAttribute("audio", audio.getFullPathName());
    if (kits != juce::File())
        root.setAttribute("kits", kits.getFullPathName());
    const auto text = root.toString();
    // The byte count leaves out the terminating null, so none lands in the file.
    const juce::MemoryBlock bytes(text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (!dataFolder.createDirectory() || !replaceFile(fileIn(dataFolder), bytes))
        return juce::Result::fail("Could not save the dialogs' folders.");
    return juce::Result::ok();
}

juce::File DialogFolders::startFolder(const juce::File& remembered,
                                      std::initializer_list<juce::File> fallbacks)
{
    if (remembered != juce::File() && remembered.isDirectory())
        return remembered;
    for (const auto& folder : fallbacks)
        if (folder != juce::File() && folder.isDirectory())
            return folder;
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

} // namespace velto
