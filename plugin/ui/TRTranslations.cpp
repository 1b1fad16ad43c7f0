#include "TRTranslations.h"

#include "TREmbeddedResources.h"

#include <fontconfig/fontconfig.h>

namespace TRTranslations
{
// → • ·
const char* const extraSymbols = "\xe2\x86\x92\xe2\x80\xa2\xc2\xb7";

namespace
{
bool isTraditionalRegion (const juce::String& region)
{
    return region == "tw" || region == "hk" || region == "mo";
}

/** Whether a display language such as "zh-Hant-TW", "zh_TW.UTF-8" or "zh-HK" asks for the Traditional script. */
bool namesTraditionalScript (const juce::String& displayLanguage)
{
    const auto tag = displayLanguage.toLowerCase().replaceCharacter ('-', '_')
                         .upToFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("@", false, false);
    if (tag.contains ("hant"))
        return true;
    if (tag.contains ("hans"))
        return false;

    const auto parts = juce::StringArray::fromTokens (tag, "_", "");
    return parts.size() > 1 && parts[0] == "zh" && isTraditionalRegion (parts[1]);
}

const char* getResourceName (Table table)
{
    switch (table)
    {
        case Table::japanese:           return "translation_ja";
        case Table::korean:             return "translation_ko";
        case Table::simplifiedChinese:  return "translation_zh_hans";
        case Table::traditionalChinese: return "translation_zh_hant";
        case Table::none:               break;
    }
    return nullptr;
}

/** The fontconfig language whose fonts are tried first. */
const char* getFontLanguage (Table table)
{
    switch (table)
    {
        case Table::japanese:           return "ja";
        case Table::korean:             return "ko";
        case Table::simplifiedChinese:  return "zh-cn";
        case Table::traditionalChinese: return "zh-tw";
        case Table::none:               break;
    }
    return "en";
}

bool hasEveryCharacter (FcCharSet* charset, const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c >= 0x20 && FcCharSetHasChar (charset, (FcChar32) c) == FcFalse)
            return false;
    }
    return true;
}
} // namespace

Locale parseLocale (const juce::String& lcAll, const juce::String& lcMessages, const juce::String& lang,
                    const juce::String& languageList)
{
    juce::String value;
    for (const auto* candidate : { &lcAll, &lcMessages, &lang })
    {
        if (candidate->trim().isNotEmpty())
        {
            value = candidate->trim();
            break;
        }
    }

    const auto name = value.upToFirstOccurrenceOf ("@", false, false).upToFirstOccurrenceOf (".", false, false);
    Locale locale { "en", "us", "en" };

    if (name.isNotEmpty() && name != "C" && name != "POSIX")
    {
        locale.language = name.upToFirstOccurrenceOf ("_", false, false).toLowerCase();
        const auto country = name.fromFirstOccurrenceOf ("_", false, false).toLowerCase();
        if (country.isNotEmpty())
            locale.country = country;
    }

    const auto display = languageList.upToFirstOccurrenceOf (":", false, false).trim();
    if (display.isNotEmpty())
        locale.displayLanguage = display;

    return locale;
}

Locale readLocale()
{
    const auto get = [] (const char* name) { return juce::SystemStats::getEnvironmentVariable (name, {}); };
    return parseLocale (get ("LC_ALL"), get ("LC_MESSAGES"), get ("LANG"), get ("LANGUAGE"));
}

Table chooseTable (const juce::String& language, const juce::String& country, const juce::String& displayLanguage)
{
    const auto lang = language.toLowerCase();
    if (lang == "ja")
        return Table::japanese;
    if (lang == "ko")
        return Table::korean;
    if (lang != "zh")
        return Table::none;

    return isTraditionalRegion (country.toLowerCase()) || namesTraditionalScript (displayLanguage)
               ? Table::traditionalChinese
               : Table::simplifiedChinese;
}

juce::String getTableText (Table table)
{
    const auto resource = tavrisen::resources::getNamedResource (getResourceName (table));
    if (resource.data == nullptr)
        return {};

    return juce::String::fromUTF8 (static_cast<const char*> (resource.data), (int) resource.size);
}

TypefaceChoice findTypefaceFor (Table table)
{
    const auto text = getTableText (table);
    if (text.isEmpty() || FcInit() == FcFalse)
        return {};

    const auto needed = text + juce::String::fromUTF8 (extraSymbols);
    const auto juceFamilies = juce::Font::findAllTypefaceNames();

    auto* pattern = FcPatternCreate();
    FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> ("sans-serif"));
    FcPatternAddString (pattern, FC_LANG, reinterpret_cast<const FcChar8*> (getFontLanguage (table)));
    FcConfigSubstitute (nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute (pattern);

    FcResult result;
    auto* fonts = FcFontSort (nullptr, pattern, FcFalse, nullptr, &result);
    TypefaceChoice choice;

    for (int i = 0; fonts != nullptr && i < fonts->nfont && choice.family.isEmpty(); ++i)
    {
        FcChar8* family = nullptr;
        FcChar8* file = nullptr;
        FcCharSet* charset = nullptr;
        int index = 0;
        auto* font = fonts->fonts[i];

        if (FcPatternGetString (font, FC_FAMILY, 0, &family) != FcResultMatch
            || FcPatternGetString (font, FC_FILE, 0, &file) != FcResultMatch
            || FcPatternGetCharSet (font, FC_CHARSET, 0, &charset) != FcResultMatch
            || ! hasEveryCharacter (charset, needed))
            continue;

        FcPatternGetInteger (font, FC_INDEX, 0, &index);
        const auto name = juce::String::fromUTF8 (reinterpret_cast<const char*> (family));

        // JUCE finds .ttf and .otf files by family name, and loads any other font file's first face from memory.
        if (juceFamilies.contains (name) || index == 0)
            choice = { name, juce::File (juce::String::fromUTF8 (reinterpret_cast<const char*> (file))), index };
    }

    if (fonts != nullptr)
        FcFontSetDestroy (fonts);
    FcPatternDestroy (pattern);
    return choice;
}

bool useTypefaceFor (Table table)
{
    const auto choice = findTypefaceFor (table);
    if (choice.family.isEmpty())
        return false;

    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    if (juce::Font::findAllTypefaceNames().contains (choice.family))
    {
        lookAndFeel.setDefaultSansSerifTypefaceName (choice.family);
        return true;
    }

    juce::MemoryBlock data;
    if (! choice.file.loadFileAsData (data))
        return false;

    auto typeface = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    if (typeface == nullptr)
        return false;

    lookAndFeel.setDefaultSansSerifTypeface (typeface);
    return true;
}
} // namespace TRTranslations

bool installTranslations()
{
    using namespace TRTranslations;
    const auto locale = readLocale();
    const auto table = chooseTable (locale.language, locale.country, locale.displayLanguage);
    if (table == Table::none)
        return true;

    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (getTableText (table), false));
    useTypefaceFor (table);
    return true;
}

void installTranslationsOnce()
{
    static const bool installed = installTranslations();
    juce::ignoreUnused (installed);
}
