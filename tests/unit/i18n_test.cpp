// Translation tables and interface language: the embedded tables against the
// key inventory, the lookup's fallbacks and placeholder filling, the language
// codes, the start-up language and the command set_i18n_language.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "framework/store.h"
#include "i18n.h"
#include "temp_data_home.h"
#include "test_support.h"

namespace brevano {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every key of the English table, in table order.
constexpr std::string_view kInventory[] = {
    // common (13)
    "common.loading", "common.save", "common.cancel", "common.delete", "common.edit", "common.close",
    "common.confirm", "common.error", "common.success", "common.back", "common.copy", "common.all", "common.copied",
    // validation (2)
    "validation.nameRequired", "validation.promptRequired",
    // accessibility (2)
    "accessibility.loading", "accessibility.toggleBetaChannel",
    // tray (6)
    "tray.showConfiguration", "tray.noPromptsConfigured", "tray.prompts", "tray.quit", "tray.contactSupport",
    "tray.updateTo",
    // sidebar (5)
    "sidebar.prompts", "sidebar.history", "sidebar.statistics", "sidebar.settings", "sidebar.contact",
    // update (14)
    "update.updateTo", "update.installing", "update.preparingDownload", "update.available", "update.versionAvailable",
    "update.released", "update.releaseNotes", "update.downloading", "update.downloadProgress", "update.viewChangelog",
    "update.later", "update.installAndRelaunch", "update.updateInstalled", "update.relaunchFailed",
    // prompts (12)
    "prompts.title", "prompts.addPrompt", "prompts.editPrompt", "prompts.createPrompt", "prompts.editDescription",
    "prompts.createDescription", "prompts.emptyState.title", "prompts.emptyState.description",
    "prompts.emptyState.browseLibrary", "prompts.emptyState.createAction", "prompts.emptyState.action",
    "prompts.deleted",
    // history (24)
    "history.title", "history.totalRuns", "history.totalRuns_one", "history.totalRuns_other", "history.clearAll",
    "history.timeAgo.justNow", "history.timeAgo.minutes", "history.timeAgo.hours", "history.tokens",
    "history.promptTemplate", "history.input", "history.result", "history.inputTokens", "history.outputTokens",
    "history.totalTokens", "history.clearAllConfirm.title", "history.clearAllConfirm.description",
    "history.clearAllConfirm.description_one", "history.clearAllConfirm.description_other",
    "history.clearAllConfirm.confirm", "history.loading", "history.emptyState.title",
    "history.emptyState.description", "history.noMore",
    // statistics (20)
    "statistics.title", "statistics.totalPromptsRun", "statistics.totalTokens", "statistics.wordsProcessed",
    "statistics.avgResponseTime", "statistics.tokensSubtitle", "statistics.dailyUsage", "statistics.mostUsedPrompts",
    "statistics.usageByModel", "statistics.loading", "statistics.period.today", "statistics.period.week",
    "statistics.period.month", "statistics.period.all", "statistics.noUsageDataYet", "statistics.noPromptsUsedYet",
    "statistics.runs", "statistics.runs_one", "statistics.runs_other", "statistics.noModelUsageYet",
    // settings (161)
    "settings.title", "settings.sections.system", "settings.sections.shortcuts", "settings.sections.apiConfiguration",
    "settings.sections.permissions", "settings.sections.helpAndSupport", "settings.sections.debugAndTroubleshooting",
    "settings.sections.dangerZone", "settings.saving", "settings.savingPreference", "settings.channelUpdateFailed",
    "settings.betaChannelEnabled", "settings.switchedToStable", "settings.installingVersion",
    "settings.channelSynced", "settings.channelInstallFailed", "settings.alreadyOnLatest", "settings.language.title",
    "settings.language.description", "settings.language.english", "settings.language.german",
    "settings.appearance.title", "settings.appearance.description", "settings.appearance.light",
    "settings.appearance.dark", "settings.appearance.system", "settings.loadingColor.title",
    "settings.loadingColor.description", "settings.loadingColor.modes.fixed", "settings.loadingColor.modes.rainbow",
    "settings.loadingColor.modes.random", "settings.launchAtLogin.title", "settings.launchAtLogin.description",
    "settings.sound.title", "settings.sound.description", "settings.softwareUpdates.title",
    "settings.softwareUpdates.description", "settings.softwareUpdates.checkForUpdates",
    "settings.softwareUpdates.checking", "settings.softwareUpdates.upToDate",
    "settings.softwareUpdates.updateAvailable", "settings.softwareUpdates.checkFailed",
    "settings.softwareUpdates.installFailed", "settings.softwareUpdates.noUpdateToInstall",
    "settings.updateChannel.title", "settings.updateChannel.description", "settings.updateChannel.beta",
    "settings.updateChannel.betaWarning", "settings.shortcuts.title", "settings.shortcuts.description",
    "settings.shortcuts.primaryLabel", "settings.shortcuts.primaryDescription", "settings.shortcuts.clipboardLabel",
    "settings.shortcuts.clipboardDescription", "settings.shortcuts.recordShortcut", "settings.shortcuts.recording",
    "settings.shortcuts.pressKeys", "settings.shortcuts.clear", "settings.shortcuts.clickToSet",
    "settings.shortcuts.updateFailed", "settings.api.title", "settings.api.description", "settings.api.apiKey",
    "settings.api.showKey", "settings.api.hideKey", "settings.api.saveKey", "settings.api.deleteKey",
    "settings.api.saving", "settings.api.deleting", "settings.api.secureStorage", "settings.api.placeholder.openai",
    "settings.api.placeholder.openrouter", "settings.api.toast.saving", "settings.api.toast.saved",
    "settings.api.toast.saveFailed", "settings.api.toast.deleted", "settings.api.toast.deleteFailed",
    "settings.api.streaming.title", "settings.api.streaming.description", "settings.api.streaming.toggle",
    "settings.api.streaming.saving", "settings.api.streaming.updateFailed", "settings.permissions.title",
    "settings.permissions.description", "settings.permissions.checking", "settings.permissions.accessibility.title",
    "settings.permissions.accessibility.granted", "settings.permissions.accessibility.required",
    "settings.permissions.accessibility.grant", "settings.help.title", "settings.help.description",
    "settings.help.contact.title", "settings.help.contact.description", "settings.help.contact.emailButton",
    "settings.help.email.title", "settings.help.email.description", "settings.feedback.type.title",
    "settings.feedback.type.bugReport", "settings.feedback.type.featureRequest",
    "settings.feedback.type.generalQuestion", "settings.feedback.email.label", "settings.feedback.email.placeholder",
    "settings.feedback.email.description", "settings.feedback.message.label", "settings.feedback.message.placeholder",
    "settings.feedback.submit", "settings.feedback.submitting", "settings.feedback.success.title",
    "settings.feedback.success.description", "settings.feedback.error.title", "settings.feedback.error.description",
    "settings.feedback.validation.typeRequired", "settings.feedback.validation.messageRequired",
    "settings.feedback.validation.emailInvalid", "settings.debug.title", "settings.debug.description",
    "settings.debug.debugMode.title", "settings.debug.debugMode.description", "settings.debug.debugMode.toggle",
    "settings.debug.debugMode.enabled", "settings.debug.debugMode.disabled",
    "settings.debug.debugMode.savedToDownloads", "settings.debug.restartWindow.title",
    "settings.debug.restartWindow.description", "settings.debug.restartWindow.button",
    "settings.debug.restartWindow.success", "settings.debug.restartWindow.error",
    "settings.debug.resetOnboarding.title", "settings.debug.resetOnboarding.description",
    "settings.debug.resetOnboarding.button", "settings.debug.resetOnboarding.success", "settings.checklist.title",
    "settings.checklist.description", "settings.checklist.show.title", "settings.checklist.show.description",
    "settings.checklist.show.button", "settings.checklist.reset.title", "settings.checklist.reset.description",
    "settings.checklist.reset.button", "settings.dangerZone.title", "settings.dangerZone.description",
    "settings.dangerZone.clearDialog.title", "settings.dangerZone.clearDialog.description",
    "settings.dangerZone.clearDialog.items.prompts", "settings.dangerZone.clearDialog.items.apiKeys",
    "settings.dangerZone.clearDialog.items.settings", "settings.dangerZone.clearDialog.warning",
    "settings.dangerZone.clearDialog.clearing", "settings.dangerZone.clearDialog.confirm",
    "settings.dangerZone.clearData.title", "settings.dangerZone.clearData.description",
    "settings.dangerZone.clearData.button", "settings.dangerZone.clearData.confirmTitle",
    "settings.dangerZone.clearData.confirmDescription", "settings.dangerZone.clearData.confirmItems.prompts",
    "settings.dangerZone.clearData.confirmItems.apiKeys", "settings.dangerZone.clearData.confirmItems.settings",
    "settings.dangerZone.clearData.confirmWarning", "settings.dangerZone.clearData.confirmButton",
    "settings.dangerZone.clearData.clearing", "settings.dangerZone.clearData.success",
    // promptWindow (4)
    "promptWindow.failedToLoad", "promptWindow.loadError", "promptWindow.input", "promptWindow.quickPrompt",
    // promptInput (13)
    "promptInput.placeholder", "promptInput.placeholderWithContext", "promptInput.send", "promptInput.shortcut.send",
    "promptInput.shortcut.openPromptSelector", "promptInput.shortcut.cyclePrompt",
    "promptInput.contextPill.pastedText", "promptInput.contextPill.selectedText", "promptInput.contextPill.chars",
    "promptInput.contextPill.lines", "promptInput.routing.byok", "promptInput.routing.hosted",
    "promptInput.routing.switch",
    // followUp (3)
    "followUp.placeholder", "followUp.send", "followUp.shortcut.submit",
    // promptResult (36)
    "promptResult.regenerate", "promptResult.running", "promptResult.pasteAndClose", "promptResult.copyAndClose",
    "promptResult.toRegenerate", "promptResult.toPasteAndClose", "promptResult.toCopyAndClose",
    "promptResult.toClose", "promptResult.generating", "promptResult.processing", "promptResult.showDiff",
    "promptResult.showingDiff", "promptResult.apiKeyRequired", "promptResult.noApiKey", "promptResult.goToSettings",
    "promptResult.somethingWentWrong", "promptResult.apiError", "promptResult.shortcut.regenerate",
    "promptResult.shortcut.pasteAndClose", "promptResult.shortcut.copyAndClose", "promptResult.shortcut.close",
    "promptResult.shortcut.edit", "promptResult.shortcut.saveEdit", "promptResult.shortcut.cancelEdit",
    "promptResult.edited", "promptResult.edit.discardTitle", "promptResult.edit.discardDescription",
    "promptResult.edit.keepEditing", "promptResult.edit.discard", "promptResult.error.apiKeyRequired",
    "promptResult.error.noApiKeyConfigured", "promptResult.error.goToSettings",
    "promptResult.error.somethingWentWrong", "promptResult.error.apiError", "promptResult.error.apiErrorWithStatus",
    "promptResult.error.apiRequestFailed",
    // promptForm (60)
    "promptForm.promptPlaceholder", "promptForm.name.label", "promptForm.name.placeholder",
    "promptForm.name.description", "promptForm.prompt.label", "promptForm.prompt.placeholder",
    "promptForm.prompt.descriptionWithVariable.prefix", "promptForm.prompt.descriptionWithVariable.suffix",
    "promptForm.prompt.descriptionWithoutVariable.prefix", "promptForm.prompt.descriptionWithoutVariable.suffix",
    "promptForm.preview.hide", "promptForm.preview.show", "promptForm.preview.title", "promptForm.model.label",
    "promptForm.model.description", "promptForm.modelParameters.title", "promptForm.modelParameters.description",
    "promptForm.modelParameters.defaultPlaceholder", "promptForm.modelParameters.temperature.label",
    "promptForm.modelParameters.temperature.description", "promptForm.modelParameters.temperature.rangeError",
    "promptForm.modelParameters.topP.label", "promptForm.modelParameters.topP.description",
    "promptForm.modelParameters.topP.rangeError", "promptForm.modelParameters.maxTokens.label",
    "promptForm.modelParameters.maxTokens.description", "promptForm.modelParameters.maxTokens.rangeError",
    "promptForm.modelParameters.maxTokens.integerError", "promptForm.shortcut.label",
    "promptForm.shortcut.description", "promptForm.advanced.title", "promptForm.advanced.showDiff.label",
    "promptForm.advanced.showDiff.description", "promptForm.advanced.useSelectedText.label",
    "promptForm.advanced.useSelectedText.description", "promptForm.advanced.useSelectedText.requiresPermission",
    "promptForm.advanced.useSelectedText.permissionNotGranted", "promptForm.advanced.useSelectedText.grantPermission",
    "promptForm.advanced.minimalMode.label", "promptForm.advanced.minimalMode.description",
    "promptForm.routing.title", "promptForm.routing.description", "promptForm.routing.sortLabel",
    "promptForm.routing.sort.default", "promptForm.routing.sort.throughput", "promptForm.routing.sort.price",
    "promptForm.routing.sort.latency", "promptForm.routing.pinLabel", "promptForm.routing.pinDescription",
    "promptForm.routing.loadingProviders", "promptForm.routing.manualPlaceholder", "promptForm.modelNotAvailable",
    "promptForm.updateButton", "promptForm.createButton", "promptForm.updating", "promptForm.updateError",
    "promptForm.updateSuccess", "promptForm.creating", "promptForm.createError", "promptForm.createSuccess",
    // browseLibrary (15)
    "browseLibrary.trigger", "browseLibrary.title", "browseLibrary.description", "browseLibrary.categories.all",
    "browseLibrary.selectedCount", "browseLibrary.selectedCount_one", "browseLibrary.selectedCount_other",
    "browseLibrary.addSelected", "browseLibrary.adding", "browseLibrary.alreadyAdded", "browseLibrary.addedCount",
    "browseLibrary.addedCount_one", "browseLibrary.addedCount_other", "browseLibrary.allExist",
    "browseLibrary.addError",
    // onboarding (35)
    "onboarding.stepIndicator", "onboarding.welcome.title", "onboarding.welcome.description",
    "onboarding.welcome.getStarted", "onboarding.features.slide1.title", "onboarding.features.slide1.description",
    "onboarding.features.slide2.title", "onboarding.features.slide2.description", "onboarding.features.slide3.title",
    "onboarding.features.slide3.description", "onboarding.features.continue", "onboarding.sandbox.title",
    "onboarding.sandbox.promptName", "onboarding.sandbox.tryIt", "onboarding.sandbox.tryAgain",
    "onboarding.sandbox.choosePrompts", "onboarding.sandbox.transforming", "onboarding.sandbox.textTransformed",
    "onboarding.sandbox.showingDiff", "onboarding.sandbox.step1", "onboarding.sandbox.step2",
    "onboarding.sandbox.step3", "onboarding.sandbox.demoInput", "onboarding.sandbox.demoOutput",
    "onboarding.library.title", "onboarding.library.description", "onboarding.library.selected",
    "onboarding.library.selected_one", "onboarding.library.selected_other", "onboarding.library.settingUp",
    "onboarding.library.finishSetup", "onboarding.library.skip", "onboarding.support.title",
    "onboarding.support.description", "onboarding.support.continue",
    // checklist (27)
    "checklist.title", "checklist.progress", "checklist.dismiss", "checklist.items.add-api-key.label",
    "checklist.items.add-api-key.description", "checklist.items.create-prompt.label",
    "checklist.items.create-prompt.description", "checklist.items.add-shortcut.label",
    "checklist.items.add-shortcut.description", "checklist.items.grant-accessibility.label",
    "checklist.items.grant-accessibility.description", "checklist.items.setup-universal-shortcut.label",
    "checklist.items.setup-universal-shortcut.description", "checklist.items.run-first-prompt.label",
    "checklist.items.run-first-prompt.description", "checklist.items.view-history.label",
    "checklist.items.view-history.description", "checklist.items.view-statistics.label",
    "checklist.items.view-statistics.description", "checklist.items.run-five-prompts.label",
    "checklist.items.run-five-prompts.description", "checklist.dismissConfirm.title",
    "checklist.dismissConfirm.description", "checklist.dismissConfirm.confirm", "checklist.complete.title",
    "checklist.complete.description", "checklist.complete.dismiss",
    // migration (14)
    "migration.title", "migration.description", "migration.willImport", "migration.items.prompts",
    "migration.items.settings", "migration.items.history", "migration.items.apiKeys", "migration.note",
    "migration.startFresh", "migration.importData", "migration.importing", "migration.success", "migration.error",
    "migration.keychainMigrated",
    // apiKeyBanner (1)
    "apiKeyBanner.message",
    // apiKeyGuide (22)
    "apiKeyGuide.openai.title", "apiKeyGuide.openai.tip", "apiKeyGuide.openrouter.title",
    "apiKeyGuide.openrouter.tip", "apiKeyGuide.followSteps", "apiKeyGuide.tip",
    "apiKeyGuide.steps.openai.signup.title", "apiKeyGuide.steps.openai.signup.description",
    "apiKeyGuide.steps.openai.signup.link", "apiKeyGuide.steps.openai.createKey.title",
    "apiKeyGuide.steps.openai.createKey.description", "apiKeyGuide.steps.openai.createKey.link",
    "apiKeyGuide.steps.openai.paste.title", "apiKeyGuide.steps.openai.paste.description",
    "apiKeyGuide.steps.openrouter.signup.title", "apiKeyGuide.steps.openrouter.signup.description",
    "apiKeyGuide.steps.openrouter.signup.link", "apiKeyGuide.steps.openrouter.createKey.title",
    "apiKeyGuide.steps.openrouter.createKey.description", "apiKeyGuide.steps.openrouter.createKey.link",
    "apiKeyGuide.steps.openrouter.paste.title", "apiKeyGuide.steps.openrouter.paste.description",
    // markdown (2)
    "markdown.copyCode", "markdown.copied",
    // diff (5)
    "diff.inline", "diff.split", "diff.char", "diff.word", "diff.clearEdits",
    // usageHighlights (9)
    "usageHighlights.youveRun", "usageHighlights.prompts_one", "usageHighlights.prompts_other",
    "usageHighlights.promptsRun_one", "usageHighlights.promptsRun_other", "usageHighlights.tokensUsed_one",
    "usageHighlights.tokensUsed_other", "usageHighlights.wordsProcessed_one", "usageHighlights.wordsProcessed_other",
    // shortcutInput (3)
    "shortcutInput.pressKeys", "shortcutInput.clickToSet", "shortcutInput.reservedShortcut",
    // updateIndicator (2)
    "updateIndicator.updateAvailable", "updateIndicator.openMainToInstall",
    // promptSelector (6)
    "promptSelector.noPrompt", "promptSelector.searchPrompt", "promptSelector.noPromptFound",
    "promptSelector.toCycle", "promptSelector.toSelect", "promptSelector.toClear",
    // modelSelector (5)
    "modelSelector.selectModel", "modelSelector.searchModels", "modelSelector.noModelFound",
    "modelSelector.addApiKeyToSeeModels", "modelSelector.toOpen",
    // appVersion (1)
    "appVersion.beta",
    // promptTemplateInput (1)
    "promptTemplateInput.insertVariable",
    // promptLibrary (186)
    "promptLibrary.categories.writing", "promptLibrary.categories.code", "promptLibrary.categories.communication",
    "promptLibrary.categories.productivity", "promptLibrary.categories.sales", "promptLibrary.categories.social",
    "promptLibrary.prompts.fix-grammar.name", "promptLibrary.prompts.fix-grammar.description",
    "promptLibrary.prompts.fix-grammar.prompt", "promptLibrary.prompts.make-professional.name",
    "promptLibrary.prompts.make-professional.description", "promptLibrary.prompts.make-professional.prompt",
    "promptLibrary.prompts.make-concise.name", "promptLibrary.prompts.make-concise.description",
    "promptLibrary.prompts.make-concise.prompt", "promptLibrary.prompts.expand-text.name",
    "promptLibrary.prompts.expand-text.description", "promptLibrary.prompts.expand-text.prompt",
    "promptLibrary.prompts.make-casual.name", "promptLibrary.prompts.make-casual.description",
    "promptLibrary.prompts.make-casual.prompt", "promptLibrary.prompts.improve-clarity.name",
    "promptLibrary.prompts.improve-clarity.description", "promptLibrary.prompts.improve-clarity.prompt",
    "promptLibrary.prompts.add-persuasion.name", "promptLibrary.prompts.add-persuasion.description",
    "promptLibrary.prompts.add-persuasion.prompt", "promptLibrary.prompts.fix-tone.name",
    "promptLibrary.prompts.fix-tone.description", "promptLibrary.prompts.fix-tone.prompt",
    "promptLibrary.prompts.add-structure.name", "promptLibrary.prompts.add-structure.description",
    "promptLibrary.prompts.add-structure.prompt", "promptLibrary.prompts.continue-writing.name",
    "promptLibrary.prompts.continue-writing.description", "promptLibrary.prompts.continue-writing.prompt",
    "promptLibrary.prompts.rewrite-active.name", "promptLibrary.prompts.rewrite-active.description",
    "promptLibrary.prompts.rewrite-active.prompt", "promptLibrary.prompts.explain-code.name",
    "promptLibrary.prompts.explain-code.description", "promptLibrary.prompts.explain-code.prompt",
    "promptLibrary.prompts.add-comments.name", "promptLibrary.prompts.add-comments.description",
    "promptLibrary.prompts.add-comments.prompt", "promptLibrary.prompts.find-bugs.name",
    "promptLibrary.prompts.find-bugs.description", "promptLibrary.prompts.find-bugs.prompt",
    "promptLibrary.prompts.refactor-code.name", "promptLibrary.prompts.refactor-code.description",
    "promptLibrary.prompts.refactor-code.prompt", "promptLibrary.prompts.write-tests.name",
    "promptLibrary.prompts.write-tests.description", "promptLibrary.prompts.write-tests.prompt",
    "promptLibrary.prompts.convert-typescript.name", "promptLibrary.prompts.convert-typescript.description",
    "promptLibrary.prompts.convert-typescript.prompt", "promptLibrary.prompts.optimize-code.name",
    "promptLibrary.prompts.optimize-code.description", "promptLibrary.prompts.optimize-code.prompt",
    "promptLibrary.prompts.generate-docstring.name", "promptLibrary.prompts.generate-docstring.description",
    "promptLibrary.prompts.generate-docstring.prompt", "promptLibrary.prompts.draft-reply.name",
    "promptLibrary.prompts.draft-reply.description", "promptLibrary.prompts.draft-reply.prompt",
    "promptLibrary.prompts.make-friendly.name", "promptLibrary.prompts.make-friendly.description",
    "promptLibrary.prompts.make-friendly.prompt", "promptLibrary.prompts.translate-german.name",
    "promptLibrary.prompts.translate-german.description", "promptLibrary.prompts.translate-german.prompt",
    "promptLibrary.prompts.translate-english.name", "promptLibrary.prompts.translate-english.description",
    "promptLibrary.prompts.translate-english.prompt", "promptLibrary.prompts.translate-spanish.name",
    "promptLibrary.prompts.translate-spanish.description", "promptLibrary.prompts.translate-spanish.prompt",
    "promptLibrary.prompts.translate-french.name", "promptLibrary.prompts.translate-french.description",
    "promptLibrary.prompts.translate-french.prompt", "promptLibrary.prompts.translate-chinese.name",
    "promptLibrary.prompts.translate-chinese.description", "promptLibrary.prompts.translate-chinese.prompt",
    "promptLibrary.prompts.translate-japanese.name", "promptLibrary.prompts.translate-japanese.description",
    "promptLibrary.prompts.translate-japanese.prompt", "promptLibrary.prompts.decline-politely.name",
    "promptLibrary.prompts.decline-politely.description", "promptLibrary.prompts.decline-politely.prompt",
    "promptLibrary.prompts.follow-up-email.name", "promptLibrary.prompts.follow-up-email.description",
    "promptLibrary.prompts.follow-up-email.prompt", "promptLibrary.prompts.apologize.name",
    "promptLibrary.prompts.apologize.description", "promptLibrary.prompts.apologize.prompt",
    "promptLibrary.prompts.thank-you.name", "promptLibrary.prompts.thank-you.description",
    "promptLibrary.prompts.thank-you.prompt", "promptLibrary.prompts.meeting-request.name",
    "promptLibrary.prompts.meeting-request.description", "promptLibrary.prompts.meeting-request.prompt",
    "promptLibrary.prompts.summarize.name", "promptLibrary.prompts.summarize.description",
    "promptLibrary.prompts.summarize.prompt", "promptLibrary.prompts.extract-action-items.name",
    "promptLibrary.prompts.extract-action-items.description", "promptLibrary.prompts.extract-action-items.prompt",
    "promptLibrary.prompts.eli5.name", "promptLibrary.prompts.eli5.description", "promptLibrary.prompts.eli5.prompt",
    "promptLibrary.prompts.brainstorm.name", "promptLibrary.prompts.brainstorm.description",
    "promptLibrary.prompts.brainstorm.prompt", "promptLibrary.prompts.create-outline.name",
    "promptLibrary.prompts.create-outline.description", "promptLibrary.prompts.create-outline.prompt",
    "promptLibrary.prompts.meeting-notes.name", "promptLibrary.prompts.meeting-notes.description",
    "promptLibrary.prompts.meeting-notes.prompt", "promptLibrary.prompts.pros-cons.name",
    "promptLibrary.prompts.pros-cons.description", "promptLibrary.prompts.pros-cons.prompt",
    "promptLibrary.prompts.prioritize.name", "promptLibrary.prompts.prioritize.description",
    "promptLibrary.prompts.prioritize.prompt", "promptLibrary.prompts.key-points.name",
    "promptLibrary.prompts.key-points.description", "promptLibrary.prompts.key-points.prompt",
    "promptLibrary.prompts.ask-questions.name", "promptLibrary.prompts.ask-questions.description",
    "promptLibrary.prompts.ask-questions.prompt", "promptLibrary.prompts.find-gaps.name",
    "promptLibrary.prompts.find-gaps.description", "promptLibrary.prompts.find-gaps.prompt",
    "promptLibrary.prompts.sales-email.name", "promptLibrary.prompts.sales-email.description",
    "promptLibrary.prompts.sales-email.prompt", "promptLibrary.prompts.cold-outreach.name",
    "promptLibrary.prompts.cold-outreach.description", "promptLibrary.prompts.cold-outreach.prompt",
    "promptLibrary.prompts.follow-up-sales.name", "promptLibrary.prompts.follow-up-sales.description",
    "promptLibrary.prompts.follow-up-sales.prompt", "promptLibrary.prompts.handle-objection.name",
    "promptLibrary.prompts.handle-objection.description", "promptLibrary.prompts.handle-objection.prompt",
    "promptLibrary.prompts.product-pitch.name", "promptLibrary.prompts.product-pitch.description",
    "promptLibrary.prompts.product-pitch.prompt", "promptLibrary.prompts.value-proposition.name",
    "promptLibrary.prompts.value-proposition.description", "promptLibrary.prompts.value-proposition.prompt",
    "promptLibrary.prompts.testimonial-request.name", "promptLibrary.prompts.testimonial-request.description",
    "promptLibrary.prompts.testimonial-request.prompt", "promptLibrary.prompts.case-study-outline.name",
    "promptLibrary.prompts.case-study-outline.description", "promptLibrary.prompts.case-study-outline.prompt",
    "promptLibrary.prompts.tweet.name", "promptLibrary.prompts.tweet.description",
    "promptLibrary.prompts.tweet.prompt", "promptLibrary.prompts.twitter-thread.name",
    "promptLibrary.prompts.twitter-thread.description", "promptLibrary.prompts.twitter-thread.prompt",
    "promptLibrary.prompts.linkedin-post.name", "promptLibrary.prompts.linkedin-post.description",
    "promptLibrary.prompts.linkedin-post.prompt", "promptLibrary.prompts.instagram-caption.name",
    "promptLibrary.prompts.instagram-caption.description", "promptLibrary.prompts.instagram-caption.prompt",
    "promptLibrary.prompts.youtube-description.name", "promptLibrary.prompts.youtube-description.description",
    "promptLibrary.prompts.youtube-description.prompt", "promptLibrary.prompts.bio.name",
    "promptLibrary.prompts.bio.description", "promptLibrary.prompts.bio.prompt",
    "promptLibrary.prompts.hashtags.name", "promptLibrary.prompts.hashtags.description",
    "promptLibrary.prompts.hashtags.prompt", "promptLibrary.prompts.repurpose-content.name",
    "promptLibrary.prompts.repurpose-content.description", "promptLibrary.prompts.repurpose-content.prompt",
    "promptLibrary.prompts.reply-comment.name", "promptLibrary.prompts.reply-comment.description",
    "promptLibrary.prompts.reply-comment.prompt",
};

// The German table has no text of its own for these; the pages show English.
const std::set<std::string> kEnglishOnly = {
    "settings.shortcuts.primaryLabel", "settings.shortcuts.primaryDescription",
    "settings.shortcuts.clipboardLabel", "settings.shortcuts.clipboardDescription"};

// The "{{name}}" markers each key carries, the same in both languages. Keys
// not listed carry none, except the built-in prompts (checked separately).
const std::map<std::string, std::set<std::string>> kPlaceholders = {
    {"tray.updateTo", {"version"}},
    {"update.updateTo", {"version"}},
    {"update.installing", {"version"}},
    {"update.versionAvailable", {"version"}},
    {"settings.installingVersion", {"version", "channel"}},
    {"settings.softwareUpdates.updateAvailable", {"version"}},
    {"updateIndicator.updateAvailable", {"version"}},
    {"history.totalRuns", {"count"}},
    {"history.totalRuns_one", {"count"}},
    {"history.totalRuns_other", {"count"}},
    {"history.clearAllConfirm.description", {"count"}},
    {"history.clearAllConfirm.description_one", {"count"}},
    {"history.clearAllConfirm.description_other", {"count"}},
    {"browseLibrary.selectedCount", {"count"}},
    {"browseLibrary.selectedCount_one", {"count"}},
    {"browseLibrary.selectedCount_other", {"count"}},
    {"browseLibrary.addedCount", {"count"}},
    {"browseLibrary.addedCount_one", {"count"}},
    {"browseLibrary.addedCount_other", {"count"}},
    {"onboarding.library.selected", {"count"}},
    {"onboarding.library.selected_one", {"count"}},
    {"onboarding.library.selected_other", {"count"}},
    {"statistics.runs_one", {"count"}},
    {"statistics.runs_other", {"count"}},
    {"history.timeAgo.minutes", {"n"}},
    {"history.timeAgo.hours", {"n"}},
    {"history.tokens", {"n"}},
    {"update.downloadProgress", {"current", "total"}},
    {"onboarding.stepIndicator", {"step", "total"}},
    {"checklist.progress", {"completed", "total"}},
    {"settings.api.toast.saving", {"provider"}},
    {"settings.api.toast.saved", {"provider"}},
    {"settings.api.toast.saveFailed", {"provider"}},
    {"settings.api.toast.deleted", {"provider"}},
    {"settings.api.toast.deleteFailed", {"provider"}},
    {"promptResult.noApiKey", {"provider"}},
    {"promptResult.error.noApiKeyConfigured", {"provider"}},
    {"settings.alreadyOnLatest", {"channel"}},
    {"update.released", {"date"}},
    {"prompts.deleted", {"name"}},
    {"settings.debug.debugMode.savedToDownloads", {"filename"}},
    {"promptResult.error.apiErrorWithStatus", {"status"}},
    {"promptForm.modelNotAvailable", {"model", "fallback"}},
    {"statistics.tokensSubtitle", {"input", "output"}},
    {"promptTemplateInput.insertVariable", {"input"}},
};

// Collects the name inside each "{{...}}" marker whose content has no braces. The set removes
// repeats, so "{{n}} and {{n}}" gives {"n"}, and "Hello {{name}}" gives {"name"}.
std::set<std::string> placeholders_in(const std::string& text) {
  // Function-local static, so the pattern is compiled once and reused for every one of the roughly
  // 1400 leaves checked.
  static const std::regex marker(R"(\{\{([^{}]*)\}\})");
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), marker), end; it != end; ++it) names.insert((*it)[1]);
  return names;
}

// Leaves by dotted key; a leaf that is not a text is recorded under `not_text`.
void flatten(const json& node, const std::string& prefix, std::map<std::string, std::string>& leaves,
             std::vector<std::string>& not_text) {
  // Walks an object depth-first and joins member names with dots, so {"greet": {"hello": "..."}}
  // yields the key "greet.hello". Arrays, numbers, booleans and null are neither objects nor
  // strings, so they land in not_text instead of being descended into.
  for (const auto& [name, value] : node.items()) {
    const std::string key = prefix.empty() ? name : prefix + "." + name;
    if (value.is_object()) {
      flatten(value, key, leaves, not_text);
    } else if (value.is_string()) {
      leaves[key] = value.get<std::string>();
    } else {
      not_text.push_back(key);
    }
  }
}

// Takes the parsed table for one language from the embedded translations and flattens it to dotted
// keys. A missing table is how a parse failure shows up; the failure is reported without aborting,
// and an empty map is returned so the caller's own checks report every missing key.
std::map<std::string, std::string> embedded_leaves(Language language) {
  const auto& tables = translations().tables;
  auto table = tables.find(language);
  if (table == tables.end()) {
    ADD_FAILURE() << "embedded table " << language_code(language) << " did not parse";
    return {};
  }
  std::map<std::string, std::string> leaves;
  std::vector<std::string> not_text;
  flatten(table->second, "", leaves, not_text);
  // The streamed message, including not_text.front(), is evaluated only when the expectation
  // fails, which happens only when not_text holds at least one key.
  EXPECT_TRUE(not_text.empty()) << "leaves that are not texts in " << language_code(language) << ", e.g. "
                                << not_text.front();
  return leaves;
}

// True only for the instruction text of a built-in prompt: for example
// "promptLibrary.prompts.fix-grammar.prompt" matches, but the ".name" and ".description" keys of
// the same prompt do not.
bool is_library_prompt(const std::string& key) {
  return key.starts_with("promptLibrary.prompts.") && key.ends_with(".prompt");
}

// Checks that English holds exactly the inventory: every listed key is present, no extra key is
// present, and no text is empty.
TEST(EmbeddedTables, EnglishHoldsExactlyTheInventory) {
  const auto leaves = embedded_leaves(Language::English);
  std::set<std::string> inventory(std::begin(kInventory), std::end(kInventory));
  // The group counts in the inventory's comments add up to 709, so a set of 709 proves that no key
  // is listed twice. The ASSERT stops here, because the two-way comparison below would be
  // misleading with duplicates.
  ASSERT_EQ(inventory.size(), 709u) << "the inventory itself repeats a key";
  // First direction: every inventory key exists in English as a text leaf, not as a namespace or a
  // number.
  for (const auto& key : inventory) EXPECT_TRUE(leaves.count(key)) << "missing in en: " << key;
  // Second direction: English holds nothing beyond the inventory, so a key added to the table must
  // also be added to the list above.
  for (const auto& [key, text] : leaves) EXPECT_TRUE(inventory.count(key)) << "not in the inventory: " << key;
  for (const auto& [key, text] : leaves) EXPECT_FALSE(text.empty()) << "empty text: " << key;
}

// German must miss exactly the four shortcut keys in kEnglishOnly and hold no key that English
// lacks. Together these make German's size 709 - 4 = 705; the size check at the end restates this.
TEST(EmbeddedTables, GermanLacksExactlyTheFourShortcutTexts) {
  const auto english = embedded_leaves(Language::English);
  const auto german = embedded_leaves(Language::German);
  std::set<std::string> absent;
  for (const auto& [key, text] : english) {
    if (!german.count(key)) absent.insert(key);
  }
  EXPECT_EQ(absent, kEnglishOnly);
  for (const auto& [key, text] : german) EXPECT_TRUE(english.count(key)) << "only in de: " << key;
  EXPECT_EQ(german.size(), 705u);
}

// Every leaf of both languages falls into one of three cases. A built-in prompt must carry exactly
// {"input"}. A key in kPlaceholders must carry exactly its listed names, so a German text that
// drops or renames a marker fails. Any other key must carry no marker at all.
TEST(EmbeddedTables, PlaceholdersAreTheListedOnesInBothLanguages) {
  for (Language language : {Language::English, Language::German}) {
    for (const auto& [key, text] : embedded_leaves(language)) {
      SCOPED_TRACE(std::string(language_code(language)) + " " + key);
      auto expected = kPlaceholders.find(key);
      // Tested before the kPlaceholders lookup, so the built-in prompts need no entries in that
      // map.
      if (is_library_prompt(key)) {
        EXPECT_EQ(placeholders_in(text), std::set<std::string>{"input"});
      } else if (expected != kPlaceholders.end()) {
        EXPECT_EQ(placeholders_in(text), expected->second);
      } else {
        EXPECT_EQ(placeholders_in(text), std::set<std::string>{});
      }
    }
  }
}

// A built-in prompt is one line of instruction ending in ":", a blank line,
// then the marker the selected text replaces at run time.
TEST(EmbeddedTables, BuiltInPromptsEndWithTheInputMarker) {
  // Counted across both languages but incremented only for English, because the German
  // instructions end in other words.
  int english_output_only = 0;
  for (Language language : {Language::English, Language::German}) {
    int prompts = 0;
    for (const auto& [key, text] : embedded_leaves(language)) {
      if (!is_library_prompt(key)) continue;
      ++prompts;
      SCOPED_TRACE(std::string(language_code(language)) + " " + key);
      // An ASSERT inside the loop ends the whole test at the first malformed prompt, so the substr
      // below never runs on a text without the expected ending.
      ASSERT_TRUE(text.ends_with(":\n\n{{input}}")) << text;
      // Strips the 11 characters of "\n\n{{input}}" (two newlines plus the 9-character marker) but
      // keeps the ":". For example, "X:\n\n{{input}}" leaves "X:", which must then hold no newline
      // of its own.
      const std::string instruction = text.substr(0, text.size() - std::string_view("\n\n{{input}}").size());
      EXPECT_EQ(instruction.find('\n'), std::string::npos);
      if (language == Language::English && instruction.ends_with("nothing else:")) ++english_output_only;
    }
    // The library holds 186 keys: 6 category names plus 3 keys (name, description, prompt) for
    // each prompt, so (186 - 6) / 3 = 60 prompts in each language.
    EXPECT_EQ(prompts, 60);
  }
  // 33 of the 60 English instructions end in "nothing else:"; adding, removing or rewording such a
  // prompt changes this count.
  EXPECT_EQ(english_output_only, 33);
}

// ---------------------------------------------------------------------------
// Lookup with fallbacks and placeholders, on small tables.
// ---------------------------------------------------------------------------

constexpr std::string_view kEnglishFixture = R"({
  "greet": {"hello": "Hello {{name}}", "twice": "{{n}} and {{n}}", "count": 3},
  "both": "English both",
  "onlyEnglish": "English only",
  "chain": "A {{first}} B"
})";
// The German fixture lacks "onlyEnglish", "chain" and the number leaf, and adds "onlyGerman", so
// the cases below can reach each fallback branch. The English fixture's "count": 3 is a non-text
// leaf that lookup must not return.
constexpr std::string_view kGermanFixture = R"({
  "greet": {"hello": "Hallo {{name}}"},
  "both": "Deutsch beides",
  "onlyGerman": "Nur Deutsch"
})";

// One row of the parameterised lookup test. The name becomes the test's suffix through the lambda
// at the end of INSTANTIATE_TEST_SUITE_P, so each name must be a unique identifier without spaces.
struct LookupCase {
  std::string name;
  Language current;
  std::string key;
  TranslationArgs args;
  std::string expected;
};

class TranslateTest : public ::testing::TestWithParam<LookupCase> {};

// The fixtures are parsed once into a function-local static and shared by every parameter;
// translate only reads them.
TEST_P(TranslateTest, FindsTextOrFallsBack) {
  static const auto tables = parse_translation_tables(kEnglishFixture, kGermanFixture);
  const auto& c = GetParam();
  EXPECT_EQ(translate(tables, c.current, c.key, c.args), c.expected);
}

// Lookup tries the current language, then English, then returns the key itself; English never
// falls back to German. A namespace, a path through a text and a number leaf all count as missing.
// Arguments are applied in the order given, one pass each, with no escaping: for "A {{first}} B",
// first="{{second}}" then second="x" gives "A {{second}} B" and then "A x B". In the reverse
// order, "second" finds no marker yet and the result stays "A {{second}} B".
INSTANTIATE_TEST_SUITE_P(
    Cases, TranslateTest,
    ::testing::Values(
        LookupCase{"German", Language::German, "both", {}, "Deutsch beides"},
        LookupCase{"English", Language::English, "both", {}, "English both"},
        LookupCase{"GermanMissingFallsBackToEnglish", Language::German, "onlyEnglish", {}, "English only"},
        LookupCase{"EnglishNeverUsesGerman", Language::English, "onlyGerman", {}, "onlyGerman"},
        LookupCase{"MissingEverywhereGivesTheKey", Language::German, "greet.nothing", {}, "greet.nothing"},
        LookupCase{"NamespaceGivesTheKey", Language::English, "greet", {}, "greet"},
        LookupCase{"PathThroughATextGivesTheKey", Language::English, "both.deeper", {}, "both.deeper"},
        LookupCase{"NumberLeafGivesTheKey", Language::English, "greet.count", {}, "greet.count"},
        LookupCase{"EmptyKey", Language::English, "", {}, ""},
        LookupCase{"FillsMarker", Language::German, "greet.hello", {{"name", "Ada"}}, "Hallo Ada"},
        LookupCase{"MarkerWithoutArgumentStays", Language::English, "greet.hello", {}, "Hello {{name}}"},
        LookupCase{"UnusedArgumentIsIgnored", Language::English, "greet.hello", {{"other", "x"}}, "Hello {{name}}"},
        LookupCase{"EveryOccurrence", Language::English, "greet.twice", {{"n", "7"}}, "7 and 7"},
        LookupCase{"ValueIsNotEscaped", Language::English, "greet.hello", {{"name", "<b>&\"'</b>"}},
                   "Hello <b>&\"'</b>"},
        LookupCase{"ValueHoldingItsOwnMarkerIsNotExpandedAgain", Language::English, "greet.hello",
                   {{"name", "{{name}}!"}}, "Hello {{name}}!"},
        LookupCase{"LaterArgumentSeesEarlierValue", Language::English, "chain",
                   {{"first", "{{second}}"}, {"second", "x"}}, "A x B"},
        LookupCase{"EarlierArgumentDoesNotSeeLaterValue", Language::English, "chain",
                   {{"second", "x"}, {"first", "{{second}}"}}, "A {{second}} B"},
        LookupCase{"ArgumentsApplyToTheKeyText", Language::English, "no.{{name}}", {{"name", "x"}}, "no.x"}),
    [](const auto& info) { return info.param.name; });

// A document that fails to parse leaves no table for its language, and lookups behave as if every
// key were missing from that language.
TEST(TranslateTables, DocumentThatDoesNotParseCountsAsMissing) {
  const auto broken_german = parse_translation_tables(kEnglishFixture, R"({"both": )");
  EXPECT_EQ(broken_german.tables.count(Language::German), 0u);
  EXPECT_EQ(translate(broken_german, Language::German, "both", {}), "English both");

  // With English broken, a German miss has no English fallback and gives the key. An English
  // lookup gives the key even for "both", which exists only in the unread English document.
  const auto broken_english = parse_translation_tables("not json", kGermanFixture);
  EXPECT_EQ(translate(broken_english, Language::German, "onlyEnglish", {}), "onlyEnglish");
  EXPECT_EQ(translate(broken_english, Language::English, "both", {}), "both");

  // Both documents absent gives empty tables. The argument is still applied to the returned key,
  // but "tray.quit" holds no "{{x}}", so the key comes back unchanged.
  const auto none = parse_translation_tables(std::nullopt, std::nullopt);
  EXPECT_TRUE(none.tables.empty());
  EXPECT_EQ(translate(none, Language::German, "tray.quit", {{"x", "y"}}), "tray.quit");
}

// ---------------------------------------------------------------------------
// The current language (process-wide): every test leaves it English.
// ---------------------------------------------------------------------------

class LanguageTest : public ::testing::Test {
 protected:
  // The language is process-wide, so it is reset both before and after each test; otherwise a test
  // that switches to German would change what later tests see.
  void SetUp() override { set_language_from_str("en"); }
  void TearDown() override { set_language_from_str("en"); }
};

// Matching ignores case and accepts only "de", "de-de", "de-at" and "de-ch". Any other region, a
// three-letter code, an underscore, a leading space, an extra subtag and the empty string all
// select English.
TEST_F(LanguageTest, CodesSelectGermanOnlyForTheFourGermanForms) {
  const std::vector<std::pair<std::string, Language>> cases = {
      {"de", Language::German},     {"DE", Language::German},      {"de-DE", Language::German},
      {"DE-AT", Language::German},  {"de-ch", Language::German},   {"De-At", Language::German},
      {"de-li", Language::English}, {"deu", Language::English},    {"fr", Language::English},
      {"", Language::English},      {" de", Language::English},    {"de_DE", Language::English},
      {"en", Language::English},    {"de-de-x", Language::English}};
  for (const auto& [code, expected] : cases) {
    SCOPED_TRACE(code);
    // For "en" the run starts from German, so the switch back to English is actually seen. Every
    // other code starts from English, so a German result can only come from that code.
    set_language_from_str(code == "en" ? "de" : "en");  // start from the other language
    set_language_from_str(code);
    EXPECT_EQ(current_language(), expected);
  }
}

// The public lookup uses the embedded tables and the current language. "{{version}}" is filled
// from the argument; for example, "2.1.0" ends up in "v2.1.0" in both languages.
TEST_F(LanguageTest, TrayTextsFollowTheCurrentLanguage) {
  EXPECT_EQ(current_language(), Language::English);
  EXPECT_EQ(t_with_args("tray.updateTo", {{"version", "2.1.0"}}), "🎁 Update to v2.1.0");
  EXPECT_EQ(t_with_args("tray.noPromptsConfigured"), "No prompts configured");

  set_language_from_str("de");
  EXPECT_EQ(t_with_args("tray.updateTo", {{"version", "2.1.0"}}), "🎁 Auf v2.1.0 aktualisieren");
  EXPECT_EQ(t_with_args("tray.showConfiguration"), "Konfiguration anzeigen");
  EXPECT_EQ(t_with_args("tray.noPromptsConfigured"), "Keine Prompts konfiguriert");
  EXPECT_EQ(t_with_args("tray.contactSupport"), "Support kontaktieren");
  EXPECT_EQ(t_with_args("tray.quit"), "Beenden");
  // German has no text of its own for these.
  EXPECT_EQ(t_with_args("settings.shortcuts.primaryLabel"), "Open prompt window");
  // "tray" is a namespace, not a text, so the key itself comes back, the same as for the unknown
  // "tray.nothing".
  EXPECT_EQ(t_with_args("tray"), "tray");
  EXPECT_EQ(t_with_args("tray.nothing"), "tray.nothing");
  // The built-in prompts keep their marker when no argument of that name is given.
  EXPECT_TRUE(t_with_args("promptLibrary.prompts.translate-german.prompt").ends_with("\n\n{{input}}"));

  // get_translation_value reads only the named language's own table, with no fallback to English
  // and no key returned. It gives nullopt for a key German lacks and for a namespace.
  EXPECT_EQ(get_translation_value(Language::German, "tray.prompts"), "Prompts");
  EXPECT_EQ(get_translation_value(Language::German, "settings.shortcuts.clipboardLabel"), std::nullopt);
  EXPECT_EQ(get_translation_value(Language::English, "tray"), std::nullopt);
}

// ---------------------------------------------------------------------------
// Start-up language and the command, with a private data directory.
// ---------------------------------------------------------------------------

class RecordingPage : public framework::PageSink {
 public:
  // Each delivered message is parsed as JSON and stored under the mutex, so snapshot, even when
  // called from inside the language-change hook, gets a consistent copy.
  void deliver(std::string message_json) override {
    std::lock_guard lock(mutex);
    messages.push_back(json::parse(message_json));
  }
  // Returns a copy, so callers can inspect the messages without holding the lock.
  std::vector<json> snapshot() {
    std::lock_guard lock(mutex);
    return messages;
  }
  std::mutex mutex;
  std::vector<json> messages;
};

// Adds a private data directory, a fresh app with the key-value store service and the i18n
// commands. Base SetUp runs first, so every test here also starts in English.
class StoredLanguageTest : public LanguageTest {
 protected:
  void SetUp() override {
    LanguageTest::SetUp();
    // The temporary data home is set up before the app is made, and SetUp reads its path from it.
    data_home_.emplace("i18n");
    home_ = data_home_->path();
    app_ = test::make_app();
    framework::register_store_service(*app_);
    install_i18n_commands(*app_);
  }
  void TearDown() override {
    // Teardown runs in reverse order: the app is released before its data directory goes away, and
    // English is restored last.
    app_.reset();
    data_home_.reset();
    LanguageTest::TearDown();
  }

  // Writes the raw text, which need not be valid JSON, as language.json in the app's data
  // directory, creating the directory if it does not exist yet.
  void write_language_file(std::string_view text) {
    fs::create_directories(app_->data_dir());
    std::ofstream(app_->data_dir() / "language.json", std::ios::binary) << text;
  }

  // Runs initialize_i18n_language and returns what it printed.
  std::string initialize() {
    ::testing::internal::CaptureStdout();
    // Stdout is captured around the call because the tests below check the exact line it prints
    // for both the stored and the default outcome.
    initialize_i18n_language(*app_);
    return ::testing::internal::GetCapturedStdout();
  }

  // Routes set_i18n_language through the app and expects the command to be found; the answer is
  // then awaited like any page call.
  test::Answer call_set_language(const std::string& language) {
    test::PendingCall call("set_i18n_language", json{{"language", language}});
    EXPECT_TRUE(app_->route_app_command(call.call));
    return call.wait();
  }

  fs::path home_;
  std::optional<testing_support::TempDataHome> data_home_;
  std::unique_ptr<framework::App> app_;
};

// A stored "de" is applied at start and printed; the extra "initialized" member does not matter.
TEST_F(StoredLanguageTest, StoredCodeIsAppliedAtStart) {
  write_language_file(R"({"language": "de", "initialized": true})");
  EXPECT_EQ(initialize(), "Initialized i18n language: de\n");
  EXPECT_EQ(current_language(), Language::German);
  EXPECT_EQ(t_with_args("tray.quit"), "Beenden");
}

// The stored text is printed verbatim, not normalised, and then goes through the same code
// matching: "fr-FR" is not a German form, so English stays.
TEST_F(StoredLanguageTest, StoredTextIsPrintedAsStoredAndMatchedLikeAnyCode) {
  write_language_file(R"({"language": "fr-FR"})");
  EXPECT_EQ(initialize(), "Initialized i18n language: fr-FR\n");
  EXPECT_EQ(current_language(), Language::English);
}

// Missing file, a non-string value, null, a missing "language" key, JSON that does not parse and a
// top-level array all lead to the default message and English.
TEST_F(StoredLanguageTest, AnythingButAStoredTextKeepsEnglish) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> files = {
      {"NoFile", std::nullopt},
      {"NumberValue", R"({"language": 1})"},
      {"NullValue", R"({"language": null})"},
      {"NoKey", R"({"initialized": true})"},
      {"NotJson", "{\"language\": \"de\""},
      {"NotAnObject", R"(["de"])"}};
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    // A fresh application each time: the store service keeps a file open once read.
    app_ = test::make_app();
    framework::register_store_service(*app_);
    std::error_code ignored;
    // The error_code overload does not throw when the file is absent; removing it keeps the file
    // from the previous iteration out of the no-file case.
    fs::remove(app_->data_dir() / "language.json", ignored);
    if (text) write_language_file(*text);
    EXPECT_EQ(initialize(), "Using default i18n language: en\n");
    EXPECT_EQ(current_language(), Language::English);
  }
}

// Without the store service there is nowhere to read a stored language from, and start-up falls
// back to the default rather than failing.
TEST_F(StoredLanguageTest, WithoutStoreServiceTheDefaultIsUsed) {
  app_ = test::make_app();  // no key-value store service registered
  EXPECT_EQ(initialize(), "Using default i18n language: en\n");
  EXPECT_EQ(current_language(), Language::English);
}

// The command sets the language, sends "language-changed" to listeners and then runs the rebuild
// hook; on success it answers JSON null. Any text, valid or not, is accepted: "fr" switches back
// to English.
TEST_F(StoredLanguageTest, CommandSetsLanguageTellsPagesThenRebuilds) {
  auto page = std::make_shared<RecordingPage>();
  // Subscribes the recording page to "language-changed" events, so the command's broadcast reaches
  // it.
  app_->events().listen(page, "doc-1", "language-changed", 1);
  std::vector<std::string> rebuilt_labels;
  set_language_change_hook(*app_, [&](framework::App&) -> std::optional<std::string> {
    // The rebuild runs after the event and sees the new language.
    rebuilt_labels.push_back(t_with_args("tray.showConfiguration"));
    // At each hook call, the page has received exactly as many events as there have been rebuilds
    // including this one, which proves the event went out before the hook ran.
    EXPECT_EQ(page->snapshot().size(), rebuilt_labels.size());
    return std::nullopt;
  });

  auto answer = call_set_language("DE-AT");
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(current_language(), Language::German);
  EXPECT_EQ(rebuilt_labels, std::vector<std::string>{"Konfiguration anzeigen"});

  answer = call_set_language("fr");
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(current_language(), Language::English);
  EXPECT_EQ(rebuilt_labels, (std::vector<std::string>{"Konfiguration anzeigen", "Show Configuration"}));

  // The payload is the text exactly as the command received it.
  const auto messages = page->snapshot();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["event"], "language-changed");
  EXPECT_EQ(messages[0]["payload"], "DE-AT");
  EXPECT_EQ(messages[1]["payload"], "fr");
}

// A hook error becomes the command's failed answer, but only after the language has already
// switched and the event has already been delivered; neither is rolled back.
TEST_F(StoredLanguageTest, RebuildFailureIsTheAnswerAfterTheLanguageChanged) {
  auto page = std::make_shared<RecordingPage>();
  app_->events().listen(page, "doc-1", "language-changed", 1);
  set_language_change_hook(*app_, [](framework::App&) -> std::optional<std::string> {
    return "failed to build the tray menu";
  });
  const auto answer = call_set_language("de");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "failed to build the tray menu");
  EXPECT_EQ(current_language(), Language::German);
  EXPECT_EQ(page->snapshot().size(), 1u);
}

// With neither a hook nor a listener set, the command still changes the language and answers JSON
// null.
TEST_F(StoredLanguageTest, CommandWithoutHookOrListenerSucceeds) {
  const auto answer = call_set_language("de-ch");
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(current_language(), Language::German);
}

// Missing, numeric or null "language" arguments make the command answer with a failure and leave
// the current language English.
TEST_F(StoredLanguageTest, CommandRefusesAMissingOrNonTextLanguage) {
  for (const json& args : {json::object(), json{{"language", 1}}, json{{"language", nullptr}}}) {
    SCOPED_TRACE(args.dump());
    test::PendingCall call("set_i18n_language", args);
    ASSERT_TRUE(app_->route_app_command(call.call));
    EXPECT_FALSE(call.wait().ok);
    EXPECT_EQ(current_language(), Language::English);
  }
}

}  // namespace
}  // namespace brevano
