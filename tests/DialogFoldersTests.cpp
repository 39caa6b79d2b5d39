#include "TempFolder.h"
#include "storage/DialogFolders.h"

#include <gtest/gtest.h>

using velto::DialogFolders;

namespace
{

// The folders the dialogs remember outlive the session: written in one step, read back as written, and a file
// that is missing, broken or not ours reads as nothing remembered.
TEST(DialogFolders, RememberedAcrossSessionsAndNothingFromABrokenFile)
{
    const velto::test::TempFolder data;
    EXPECT_EQ(DialogFolders::read(data.dir).audio, juce::File()) << "nothing remembered yet";

    DialogFolders folders;
    folders.audio = data.dir.getChildFile("Samples/Drums ünd Bass");
    folders.kits = data.dir.getChildFile("Kits");
    ASSERT_TRUE(folders.write(data.dir).wasOk());
    auto read = DialogFolders::read(data.dir);
    EXPECT_EQ(read.audio, folders.audio);
    EXPECT_EQ(read.kits, folders.kits);
    EXPECT_EQ(data.dir.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1)
        << "no temporary file left beside it";

    // Only the kits' folder changes: the audio folder stays.
    read.kits = data.dir.getChildFile("Other kits");
    ASSERT_TRUE(read.write(data.dir).wasOk());
    EXPECT_EQ(DialogFolders::read(data.dir).audio, folders.audio);
    EXPECT_EQ(DialogFolders::read(data.dir).kits, data.dir.getChildFile("Other kits"));

    const auto file = DialogFolders::fileIn(data.dir);
    for (const char* text : {"", "not xml", "<OTHER audio=\"/tmp\"/>",
                             "<VELTO_DIALOG_FOLDERS audio=\"relative/path\" kits=\"\"/>"})
    {
        SCOPED_TRACE(text);
        ASSERT_TRUE(file.replaceWithText(text));
        EXPECT_EQ(DialogFolders::read(data.dir).audio, juce::File());
        EXPECT_EQ(DialogFolders::read(data.dir).kits, juce::File());
    }
}

// A dialog opens in the remembered folder while it exists, else in the first fallback that does, else home.
TEST(DialogFolders, StartFolderIsTheFirstThatExists)
{
    const velto::test::TempFolder temp;
    const auto music = temp.dir.getChildFile("Music"), gone = temp.dir.getChildFile("gone");
    ASSERT_TRUE(music.createDirectory());
    const auto file = temp.dir.getChildFile("file.wav");
    ASSERT_TRUE(file.replaceWithText("x"));
    EXPECT_EQ(DialogFolders::startFolder(temp.dir, {music}), temp.dir);
    EXPECT_EQ(DialogFolders::startFolder(gone, {music}), music);
    EXPECT_EQ(DialogFolders::startFolder(file, {gone, music}), music) << "a file is no folder";
    EXPECT_EQ(DialogFolders::startFolder({}, {gone}),
              juce::File::getSpecialLocation(juce::File::userHomeDirectory));
}

} // namespace
