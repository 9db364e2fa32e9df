/*
 * Turns an engine's stages and write phases into words, and stages into the product's string-table
 * page ids and page markup. Views call stageName for lines and events. The wizard goes from
 * stagePage through stageMarkup to productPage, which splits the markup into button label and
 * text. resultStage picks the failure page that shows a run's exit code.
 */
#include "engine/stages.h"

#include "engine/run_result.h"
#include "platform/codes.h"
#include "platform/resources.h"

namespace fwup {

std::string_view stageName(Stage stage) {
    switch (stage) {
    case Stage::waiting:
    case Stage::waitingAgain:
        return "waiting";
    case Stage::switching:
        return "switching";
    case Stage::identified:
        return "identified";
    case Stage::confirming:
        return "confirming";
    case Stage::updating:
        return "updating";
    case Stage::updated:
        return "updated";
    case Stage::updateFailed:
        return "update failed";
    case Stage::communicationFault:
        return "communication fault";
    case Stage::locked:
        return "locked";
    case Stage::notCompatible:
        return "not compatible";
    case Stage::downgradeRefused:
        return "downgrade refused";
    case Stage::nothingToUpdate:
        return "nothing to update";
    case Stage::starting:
        return "starting";
    }
    // Reached only for a value outside the enumerators, such as one made by a cast.
    return "";
}

std::string_view writePhaseName(WritePhase phase) {
    switch (phase) {
    case WritePhase::erase:
        return "erase";
    case WritePhase::program:
        return "program";
    case WritePhase::verify:
        return "verify";
    case WritePhase::finish:
        return "finish";
    }
    return "";
}

std::optional<WritePhase> writePhaseOf(int code) {
    switch (code) {
    case job::erase:
        return WritePhase::erase;
    case job::program:
        return WritePhase::program;
    case job::verify:
        return WritePhase::verify;
    case job::finish:
        return WritePhase::finish;
    // Any other job code has no write phase.
    default:
        return std::nullopt;
    }
}

std::optional<int> stagePage(Stage stage) {
    switch (stage) {
    case Stage::waiting:
        // Page ids do not follow the enum's order: waitingAgain is 415, after identified at 414.
        return 412;
    case Stage::switching:
        return 413;
    case Stage::identified:
        return 414;
    case Stage::waitingAgain:
        return 415;
    case Stage::confirming:
        return 416;
    case Stage::updating:
        return 417;
    case Stage::updated:
        return 418;
    case Stage::updateFailed:
        return 419;
    case Stage::communicationFault:
        return 420;
    case Stage::locked:
        return 421;
    case Stage::notCompatible:
        return 422;
    case Stage::downgradeRefused:
        return 423;
    // Neither stage has a product entry, so stageMarkup builds the nothingToUpdate page itself.
    case Stage::nothingToUpdate:
    case Stage::starting:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Stage> resultStage(int exitCode) {
    switch (exitCode) {
    case exit_code::updateFailed:
        return Stage::updateFailed;
    case exit_code::communicationFault:
        return Stage::communicationFault;
    case exit_code::targetLocked:
        return Stage::locked;
    case exit_code::notCompatible:
        return Stage::notCompatible;
    case exit_code::downgradeRefused:
        return Stage::downgradeRefused;
    // updated (0), cancelled (6) and recordLost (7) fall here and get no result page.
    default:
        return std::nullopt;
    }
}

int scenePicture(Scene scene) {
    // Every scene other than updating shows picture 410.
    return scene == Scene::updating ? 411 : 410;
}

std::optional<std::string> stageMarkup(const Resources& resources, Stage stage) {
    // A stage with a page id gets whatever the resources hold for that id, which may be none.
    if (const std::optional<int> id = stagePage(stage)) return resources.string(*id);
    // That leaves starting, which has neither a page id nor a page made here.
    if (stage != Stage::nothingToUpdate) return std::nullopt;
    // The closing button of a successful update, under what went wrong.
    const std::optional<std::string> closing = resources.string(*stagePage(Stage::updated));
    // The label is the updated page up to its first line break, or the whole entry when it has
    // none; without the entry it is "Finish". The second line break leaves the page text starting
    // with a blank line before the red notice.
    const std::string label = closing ? closing->substr(0, closing->find('\n')) : "Finish";
    return label + "\n\n#FF0000Nothing can be updated.";
}

std::optional<PageParts> productPage(const Resources& resources, Stage stage) {
    const std::optional<std::string> markup = stageMarkup(resources, stage);
    // Markup without a line break also yields none, through splitPage.
    return markup ? splitPage(*markup) : std::nullopt;
}

} // namespace fwup
