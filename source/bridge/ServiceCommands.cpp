// Account and services: the Stability account and its credits, generations running in the background, the
// generation settings with their folders, analytics, updates, and the outside pages and documents.

#include "BuildSettings.h"
#include "bridge/BridgeCommands.h"
#include "bridge/EditorViews.h"

namespace velto::commands
{

using namespace fields;
using juce::Result;

namespace
{
// Gives the failure text below just the host name: getDomain drops the scheme and the path, so the
// message follows the build's URL without printing all of it.
juce::String platformHost()
{
    return juce::URL(VELTO_STABILITY_PLATFORM_URL).getDomain();
}

// Works in two steps: the processor readies the folder and calls back, then the window opens it.
// The answer comes from the first step that fails, or from the opener at the end.
void openDataFolder(Session& session, bool outtakes, Answer answer)
{
    const juce::String failure =
        outtakes ? "Could not open the outtakes folder." : "Could not open the exports folder.";
    // Checked before the processor is asked, so that without a window no folder is readied for
    // nothing.
    if (session.window == nullptr)
        return answer(Result::fail("The folder action is unavailable."));
    // The callback holds the session by reference, so it also takes a weak pointer to the
    // session's alive flag; a strong one would keep the flag up by itself and prove nothing.
    auto folderReady =
        [&session, answer = std::move(answer), failure,
         alive = std::weak_ptr<bool>(session.alive)](const Result& made, const juce::File& folder)
    {
        // Comes before any use of session, which may be gone by now; the answer is then dropped.
        if (alive.expired())
            return;
        if (made.failed())
            return answer(made);
        session.window->openFolder(folder, session.answerOpened(answer, failure));
    };
    if (outtakes)
        session.processor.openRejectedGenerationsFolder(std::move(folderReady));
    else
        session.processor.openExportsFolder(std::move(folderReady));
}
} // namespace

// Three kinds of entry go into the table: add returns its Result at once, addLater hands over an
// Answer to call when the outcome is known, and addFunction completes with a value. For the add
// entries below, ok means only that the handler ran, not that the work it started succeeded.
void addServiceCommands(Table& table)
{
    // Opens an outside page or document and answers with its real outcome.
    const auto openOutside =
        [&table](const char* type, std::function<void(WindowActions&, Answer)> open, juce::String failure)
    {
        // The stored handler copies open and failure, because it runs after this function's locals
        // are gone; table is used only while registering.
        table.addLater(type,
                       [open, failure](Session& session, Answer answer)
                       {
                           // No window gives the same text as a failed opening, so the page has
                           // one message per command.
                           if (session.window == nullptr)
                               return answer(Result::fail(failure));
                           open(*session.window, session.answerOpened(std::move(answer), failure));
                       });
    };
    openOutside(
        "openStabilityPlatform",
        [](WindowActions& window, Answer opened)
        { window.openPage(VELTO_STABILITY_PLATFORM_URL, std::move(opened)); },
        "Could not open " + platformHost() + " in your browser.");
    openOutside(
        "openDocumentation",
        [](WindowActions& window, Answer opened)
        { window.openPage(VELTO_DOCUMENTATION_URL, std::move(opened)); },
        "Could not open the Velto! Rivo documentation in your browser.");
    openOutside(
        "openThirdPartyLicenses",
        [](WindowActions& window, Answer opened) { window.openLicenceNotices(std::move(opened)); },
        "Could not open the bundled third-party licenses.");

    table.add(
        "connect",
        [](Fields& f) {
            // The tuple's order is the order of the handler's parameters after the session: key
            // first, then remember. A swap here has to be made there too.
            return std::tuple{f.text("key", maxKey), f.boolean("remember")};
        },
        [](Session& session, const juce::String& key, bool remember)
        {
            // The answer says nothing about whether the account accepted the key: it is ok as soon
            // as connect returns.
            session.processor.connect(key, remember);
            return Result::ok();
        });
    table.add("disconnect",
              [](Session& session)
              {
                  session.processor.disconnect();
                  return Result::ok();
              });
    table.add("refreshCredits",
              [](Session& session)
              {
                  session.processor.refreshCredits(false);
                  return Result::ok();
              });
    table.add("cancel",
              [](Session& session)
              {
                  session.processor.cancelGeneration();
                  return Result::ok();
              });
    table.add("resume",
              [](Session& session)
              {
                  session.processor.resumeGeneration();
                  return Result::ok();
              });

    table.add("refreshGenerationSettings",
              [](Session& session)
              {
                  session.processor.refreshGenerationSettings();
                  return Result::ok();
              });
    table.add(
        "setKeepRejectedGenerations", [](Fields& f) { return std::tuple{f.boolean("keep")}; },
        [](Session& session, bool keep)
        {
            session.processor.setKeepRejectedGenerations(keep);
            return Result::ok();
        });
    // The flag picks the folder: true for the outtakes here, false for the exports below.
    table.addLater("openRejectedGenerationsFolder",
                   [](Session& session, Answer answer) { openDataFolder(session, true, std::move(answer)); });
    table.addLater("openExportsFolder", [](Session& session, Answer answer)
                   { openDataFolder(session, false, std::move(answer)); });

    table.add(
        "setAnalyticsEnabled", [](Fields& f) { return std::tuple{f.boolean("enabled")}; },
        [](Session& session, bool enabled)
        {
            session.processor.setAnalyticsEnabled(enabled);
            return Result::ok();
        });

    table.add("checkForUpdates",
              [](Session& session)
              {
                  // Without an update checker this command and the next do nothing and still
                  // answer ok.
                  if (session.updateChecker != nullptr)
                      session.updateChecker->check(true);
                  return Result::ok();
              });
    table.add(
        "setAutomaticUpdateChecks", [](Fields& f) { return std::tuple{f.boolean("enabled")}; },
        [](Session& session, bool enabled)
        {
            if (session.updateChecker != nullptr)
                session.updateChecker->setEnabled(enabled);
            return Result::ok();
        });
    // Registers two commands from one body. Each handler captures its own copy of download: true
    // reads downloadUrl, false reads releaseNotesUrl.
    for (const bool download : {true, false})
        table.add(download ? "openUpdateDownload" : "openUpdateNotes",
                  [download](Session& session)
                  {
                      const auto& checker = session.updateChecker;
                      if (checker == nullptr)
                          return Result::ok();
                      const auto update = checker->state().update;
                      const auto link = download ? update.downloadUrl : update.releaseNotesUrl;
                      // A missing link or window is reported through the checker, while the page
                      // still gets ok; the failure does not travel in the command's answer.
                      if (link.isEmpty() || session.window == nullptr)
                      {
                          checker->reportOpenError();
                          return Result::ok();
                      }
                      // The update service shows a link that did not open, also once the editor closed.
                      session.window->openPage(link,
                                               [checker](const Result& opened)
                                               {
                                                   if (opened.failed())
                                                       checker->reportOpenError();
                                               });
                      return Result::ok();
                  });

    table.addFunction("getExportStorage",
                      [](Session& session, const Arguments&, Completion complete)
                      {
                          session.processor.readExportStorage(
                              [answer = session.later(std::move(complete))](const auto& storage)
                              { answer(views::exportStorage(storage)); });
                      });
    table.addFunction("clearExports",
                      [](Session& session, const Arguments&, Completion complete)
                      {
                          // Answers with a string: a successful Result has an empty message, so an
                          // empty answer means the exports were cleared and other text is the
                          // reason they were not.
                          session.processor.clearExports(
                              [answer = session.later(std::move(complete))](const Result& cleared)
                              { answer(cleared.getErrorMessage()); });
                      });
}

} // namespace velto::commands
