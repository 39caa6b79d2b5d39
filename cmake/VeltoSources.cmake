# The project's own units and its build-time service addresses, written once for the main build and the fuzz
# build (fuzz/), so a new unit or a changed address cannot reach one build and miss the other.

# The core units (paths from the repository root). The main build adds the editor's units; the fuzz build, which
# has no editor, adds fuzz/NoEditor.cpp instead.
set(VELTO_CORE_SOURCES
    source/processor/Account.cpp
    source/processor/AccountConnection.cpp
    source/services/Analytics.cpp
    source/storage/AtomicFile.cpp
    source/services/BackgroundService.cpp
    source/processor/CandidateImport.cpp
    source/processor/CloudGeneration.cpp
    source/processor/GenerationQueue.cpp
    source/services/Credentials.cpp
    source/storage/DialogFolders.cpp
    source/processor/DraftAudio.cpp
    source/processor/DropPlacement.cpp
    source/bridge/EditorBridge.cpp
    source/bridge/KitCommands.cpp
    source/bridge/MixCommands.cpp
    source/bridge/PadCommands.cpp
    source/bridge/ServiceCommands.cpp
    source/bridge/TourCommands.cpp
    source/bridge/GenerationCommands.cpp
    source/bridge/EditorFields.cpp
    source/bridge/EditorGestures.cpp
    source/bridge/EditorViews.cpp
    source/audio/Engine.cpp
    source/storage/FlacFormat.cpp
    source/storage/ForeignKit.cpp
    source/storage/GenerationStorage.cpp
    source/processor/GenerationWorkflow.cpp
    source/services/HttpExchange.cpp
    source/storage/HydrogenArchive.cpp
    source/storage/HydrogenKit.cpp
    source/services/JsonReader.cpp
    source/model/Kit.cpp
    source/storage/KitCodec.cpp
    source/storage/KitExport.cpp
    source/storage/KitImport.cpp
    source/processor/KitExchange.cpp
    source/storage/KitTree.cpp
    source/processor/KitLibrary.cpp
    source/audio/LayerChoice.cpp
    source/audio/Meters.cpp
    source/storage/Mp3Format.cpp
    source/processor/MixParameters.cpp
    source/storage/OuttakesRetention.cpp
    source/processor/PadDrafts.cpp
    source/processor/PadLayers.cpp
    source/audio/PadFilter.cpp
    source/audio/PadOverviews.cpp
    source/audio/PadVoice.cpp
    source/audio/Resampler.cpp
    source/processor/PluginProcessor.cpp
    source/audio/PreviewPlayer.cpp
    source/processor/PreviewControl.cpp
    source/processor/ProcessorParts.cpp
    source/storage/RecipeInfo.cpp
    source/processor/RetentionPasses.cpp
    source/model/Sample.cpp
    source/storage/SampleExport.cpp
    source/storage/SampleImport.cpp
    source/processor/SaveRules.cpp
    source/processor/SessionState.cpp
    source/storage/SfzKit.cpp
    source/storage/SfzText.cpp
    source/services/StabilityClient.cpp
    source/services/UpdateChecker.cpp
    source/services/Worker.cpp)

# The kit codec and the import of audio files (with the resampler it converts odd rates through): what the kit
# and import fuzzers and their seed writers need.
set(VELTO_CODEC_SOURCES
    source/audio/Resampler.cpp
    source/storage/AtomicFile.cpp
    source/storage/FlacFormat.cpp
    source/model/Kit.cpp
    source/storage/KitCodec.cpp
    source/storage/KitTree.cpp
    source/storage/Mp3Format.cpp
    source/model/Sample.cpp
    source/storage/SampleExport.cpp
    source/storage/SampleImport.cpp)

# The readers of other samplers' kits (Hydrogen drumkits, SFZ files): what the kit readers' fuzzer needs.
set(VELTO_FOREIGN_KIT_SOURCES
    source/storage/ForeignKit.cpp
    source/storage/HydrogenArchive.cpp
    source/storage/HydrogenKit.cpp
    source/storage/SfzKit.cpp
    source/storage/SfzText.cpp)

# Service addresses are compiled in; tests never change them (they inject transports or loopback addresses).
set(VELTO_STABILITY_BASE_URL "https://api.stability.ai" CACHE STRING "Stability API base address")
set(VELTO_STABILITY_PLATFORM_URL "https://platform.stability.ai" CACHE STRING "Stability account pages")
set(VELTO_POSTHOG_URL "https://us.i.posthog.com" CACHE STRING "Analytics ingestion address")
set(VELTO_POSTHOG_PROJECT_KEY "" CACHE STRING "Analytics project key; empty sends nothing")
set(VELTO_UPDATE_URL "https://updates.tolvimar.example/flows/trigger/3f2a9c4e-7b1d-4e8a-9c6f-2d5b8e1a7c40"
    CACHE STRING "Update service endpoint")
set(VELTO_DOWNLOAD_PREFIX "https://downloads.tolvimar.example/velto-pads/" CACHE STRING "Update downloads")
set(VELTO_RELEASE_NOTES_PREFIX "https://www.tolvimar.example/updates/#" CACHE STRING "Release notes")
set(VELTO_DOCUMENTATION_URL "https://www.tolvimar.example/support/velto-pads" CACHE STRING "Documentation")
