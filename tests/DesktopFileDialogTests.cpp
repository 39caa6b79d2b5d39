#include "editor/DesktopFileDialog.h"

#include <gtest/gtest.h>

using velto::DesktopFileDialog;
using Kind = DesktopFileDialog::Kind;

namespace
{

// Which of the desktop's dialogs are tried, in order: the portal wherever there is a session bus (it may
// still decline), then the programs on the PATH, kdialog first only in a KDE session; the framework's own
// dialog comes after all of them.
TEST(DesktopFileDialogChoice, PortalFirstThenTheProgramsThePathHas)
{
    struct Case
    {
        DesktopFileDialog::Offer offer;
        std::vector<Kind> tried;
    } const cases[] = {
        {{false, false, false, false}, {}},
        {{true, false, false, false}, {Kind::portal}},
        {{true, true, true, false}, {Kind::portal, Kind::zenity, Kind::kdialog}},
        {{true, true, true, true}, {Kind::portal, Kind::kdialog, Kind::zenity}},
        {{false, true, false, true}, {Kind::zenity}},
        {{false, false, true, false}, {Kind::kdialog}},
        {{false, true, true, false}, {Kind::zenity, Kind::kdialog}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << c.offer.sessionBus << c.offer.zenity << c.offer.kdialog << c.offer.kdeSession);
        EXPECT_EQ(DesktopFileDialog::order(c.offer), c.tried);
    }
}

// Opening starts in the folder and proposes no name (a folder with its slash); saving proposes the name in
// the folder. The filter and the editor's window go along; nothing depends on the working folder.
TEST(DesktopFileDialogChoice, ProgramsOpenInTheFolderAndProposeANameOnlyForSaving)
{
    DesktopFileDialog::Request open;
    open.title = "Load audio file";
    open.folder = juce::File("/home/producer/Samples");
    open.filterName = "Audio files";
    open.patterns = {"*.wav", "*.flac"};
    open.parentWindow = 0x2a00007;
    auto save = open;
    save.title = "Save kit preset";
    save.save = true;
    save.confirmOverwrite = true;
    save.name = "My Kit.veltokit";
    save.filterName = "Kit presets";
    save.patterns = {"*.veltokit"};
    save.parentWindow = 0;

    struct Case
    {
        Kind kind;
        const DesktopFileDialog::Request& request;
        juce::StringArray command;
    } const cases[] = {
        {Kind::zenity,
         open,
         {"zenity", "--file-selection", "--modal", "--title=Load audio file",
          "--filename=/home/producer/Samples/", "--file-filter=Audio files | *.wav *.flac",
          "--attach=44040199"}},
        {Kind::zenity,
         save,
         {"zenity", "--file-selection", "--modal", "--title=Save kit preset", "--save", "--confirm-overwrite",
          "--filename=/home/producer/Samples/My Kit.veltokit", "--file-filter=Kit presets | *.veltokit"}},
        {Kind::kdialog,
         open,
         {"kdialog", "--title", "Load audio file", "--attach", "44040199", "--getopenfilename",
          "/home/producer/Samples", "Audio files (*.wav *.flac)"}},
        {Kind::kdialog,
         save,
         {"kdialog", "--title", "Save kit preset", "--getsavefilename",
          "/home/producer/Samples/My Kit.veltokit", "Kit presets (*.veltokit)"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.command.joinIntoString(" "));
        EXPECT_EQ(DesktopFileDialog::commandLine(c.kind, c.request), c.command);
    }
}

} // namespace
