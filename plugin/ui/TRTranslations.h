#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Installs the translation table of the user's locale the first time it is called in the
    process; later calls do nothing. Call it before any component translates its texts. */
void installTranslationsOnce();

/** Chooses the table of the user's locale and makes it JUCE's current translations; for a
    Japanese, Korean or Chinese table it also makes the default look and feel's sans-serif
    typeface one that has every character of that table. Always returns true. */
bool installTranslations();

namespace TRTranslations
{
enum class Table
{
    none,
    japanese,
    korean,
    simplifiedChinese,
    traditionalChinese
};

/** What the table choice looks at: the locale's language and country, and the first display language. */
struct Locale
{
    juce::String language, country, displayLanguage;
};

/** The locale from the values of LC_ALL, LC_MESSAGES, LANG (the first non-empty one, in the form
    ll_CC.codeset@modifier; C, POSIX or none means "en") and LANGUAGE (its first entry). */
Locale parseLocale (const juce::String& lcAll, const juce::String& lcMessages, const juce::String& lang,
                    const juce::String& languageList);

/** The locale of this process's environment. */
Locale readLocale();

/** The table for a locale: Japanese and Korean by language; Chinese in the Traditional script when
    the country is Taiwan, Hong Kong or Macao or the display language names that script (Hant,
    zh_TW, zh_HK, zh_MO), otherwise in the Simplified script; no table for any other language. */
Table chooseTable (const juce::String& language, const juce::String& country, const juce::String& displayLanguage);

/** The embedded text of a table; empty for none. */
juce::String getTableText (Table table);

/** A font of the system that has every character of the table (and the symbols the windows
    draw beside the texts), in the forms of the table's language, with its bold face when the
    family has one; an empty family when there is none. Of the fonts that have the characters,
    the first in the system's order for the language whose family has a bold face wins, then
    the first. */
struct TypefaceChoice
{
    juce::String family;
    juce::File file;
    int faceIndex = 0;
    juce::File boldFile;     // none when the family has no bold face
    int boldFaceIndex = 0;
};
TypefaceChoice findTypefaceFor (Table table);

/** The face at the index of a font file, a collection (.ttc) included; null when it cannot be read. */
juce::Typeface::Ptr loadTypeface (const juce::File& file, int faceIndex);

/** The characters beyond the tables that the windows draw with the default typeface. */
extern const char* const extraSymbols;

/** Makes default sans-serif text use the typeface found for the table: its bold face for bold
    text (TRLookAndFeel::setTextTypefaces), and its regular face as the default look and feel's
    sans-serif typeface. Returns false, changing nothing, when there is none. */
bool useTypefaceFor (Table table);
} // namespace TRTranslations
