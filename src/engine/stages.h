#pragma once

#include "engine/page_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fwup {

class Resources;

// Where an engine's steps stand. Every view reads these: the wizard shows the product's page for
// each (its string-table entry, below), a station a word.
enum class Stage {
    waiting,            // for the instrument
    waitingAgain,       // for the instrument, after a round that failed
    switching,          // the instrument restarts into its bootloader
    identified,         // the instrument answered; its firmware is shown
    confirming,         // the update waits for its go
    updating,           // erase to finish; the phase comes with the progress
    updated,            // the update succeeded
    updateFailed,       // the update failed
    communicationFault, // the line failed (the update, the switch or the identification)
    locked,             // the instrument is locked
    notCompatible,      // the package does not fit the instrument's bootloader
    downgradeRefused,   // the package would be a downgrade
    nothingToUpdate,    // no package, or no transport for the product: the run can only end
    starting,           // the instrument's application is started, at the end of the run
};

// What the instrument is about: looked for, or at hand (the wizard's picture).
enum class Scene { connecting, updating };

// The phases of writing the flash, as the progress reports them.
enum class WritePhase { erase, program, verify, finish };

// The stage in words, for lines and events ("waiting", "identified", ...).
std::string_view stageName(Stage stage);
// The phase in words ("erase", "program", "verify", "finish").
std::string_view writePhaseName(WritePhase phase);
// The write phase job `code` stands for (erase, program, verify, finish); none for other jobs.
std::optional<WritePhase> writePhaseOf(int code);

// The product's string-table page of each stage (412 to 423); none for the stages the product
// has no entry for (nothingToUpdate, starting). The wizard shows these; the steps branch on
// whether the product has them.
std::optional<int> stagePage(Stage stage);
// The bitmap of each scene (410, 411).
int scenePicture(Scene scene);

// The stage whose page shows a run's result, by its exit code: the failures and refusals (1 to
// 5); none for the others (updated, cancelled, a lost record).
std::optional<Stage> resultStage(int exitCode);

// The page the wizard shows for `stage`, as marked-up page text: the product's entry, or for
// nothingToUpdate a closing page made here. None where the product has no such page.
std::optional<std::string> stageMarkup(const Resources& resources, Stage stage);
// The page split into its button label and text; none where the product has no such page (no
// entry, or one without a line break), which the steps then leave out.
std::optional<PageParts> productPage(const Resources& resources, Stage stage);

} // namespace fwup
