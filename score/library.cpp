/*
 * Fills a library from a folder in two steps: a component is created for each file found and added
 * in listing order, then the rule file's lines are matched to those components by name. Both steps
 * go through virtual methods, so one LoadFolder serves the different kinds of library. Vocal and
 * template components also take a linked library when created, so the link has to be set before
 * LoadFolder.
 */
#include "score/library.h"

#include "foundation/file_paths.h"
#include "score/rule_file.h"

namespace tovi {

bool AbstractScoreComponentLibrary::LoadFolder(const std::string& folder,
                                               const std::string& extension,
                                               const std::string* ruleFile) {
    std::vector<std::string> paths;
    ListMatchingFiles(folder, "*" + extension, paths);
    for (const std::string& path : paths) {
        CScoreComponent* component = CreateComponent(path, extension);
        if (!component) return Fail("cannot create the component for " + path);
        components_.Add(component);
    }
    // An error already set by ParseRules is kept because it is more exact; the general text fills
    // in when there is none.
    if (ruleFile && !ParseRules(*ruleFile, extension)) {
        if (loadError_.empty()) loadError_ = "cannot read the rule file " + *ruleFile;
        return false;
    }
    return true;
}

bool AbstractScoreComponentLibrary::ParseRules(const std::string& ruleFile,
                                               const std::string& extension) {
    const auto lines = ReadRuleLines(ruleFile);
    if (!lines) return Fail("cannot open the rule file " + ruleFile);
    for (const RuleLine& line : *lines) {
        if (line.tokens.size() < 2) continue;
        CScoreComponent* component =
            components_.FindByName(RuleComponentName(line.tokens[1], extension));
        // A rule may name a component that the folder lacks; it is skipped without an error.
        if (!component) continue;
        const int number = ParseRuleNumber(line.tokens[0]);
        // The number goes both into the array, where FindByNumber looks it up, and into the
        // component itself.
        components_.SetNumber(number, component);
        component->SetRuleNumber(number);
    }
    return true;
}

CScoreComponent* CDrumLibrary::CreateComponent(const std::string& path,
                                               const std::string& extension) {
    auto* component = new CDrumComponent;
    component->SetFile(path, extension);
    return component;
}

CScoreComponent* CChordLibrary::CreateComponent(const std::string& path,
                                                const std::string& extension) {
    auto* component = new CChordComponent;
    component->SetFile(path, extension);
    return component;
}

CScoreComponent* CVocalLibrary::CreateComponent(const std::string& path,
                                                const std::string& extension) {
    auto* component = new CVocalComponent;
    component->SetFile(path, extension);
    // A refusal deletes the component before the array ever sees it; the null return then makes
    // LoadFolder fail.
    if (!component->SetDrumLibrary(drumLibrary_)) {
        delete component;
        return nullptr;
    }
    return component;
}

bool CVocalLibrary::ParseRules(const std::string& ruleFile, const std::string& extension) {
    const auto lines = ReadRuleLines(ruleFile);
    if (!lines) return Fail("cannot open the rule file " + ruleFile);
    for (const RuleLine& line : *lines) {
        if (line.tokens.size() < 2) continue;
        // The name is the first token here, the second in the base rules. The cast holds because
        // CreateComponent makes nothing but CVocalComponent.
        auto* vocal = static_cast<CVocalComponent*>(
            components_.FindByName(RuleComponentName(line.tokens[0], extension)));
        if (!vocal) continue;
        if (!vocal->ApplyRule(line.tokens))
            return Fail(ruleFile + " line " + std::to_string(line.lineNumber) + ": the rule for " +
                        vocal->GetName() + " needs bars, shape, drum rule and note grouping");
    }
    return true;
}

CScoreComponent* CTemplateLibrary::CreateComponent(const std::string& path,
                                                   const std::string& extension) {
    auto* component = new CTemplateComponent;
    component->SetFile(path, extension);
    // Works as in CVocalLibrary, with the chord library as the link.
    if (!component->SetChordLibrary(chordLibrary_)) {
        delete component;
        return nullptr;
    }
    return component;
}

}  // namespace tovi
