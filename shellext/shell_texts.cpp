/*
 * Turns a language and a text id into one of the shell extension's menu, help and error strings.
 * Each language has a constant array with its strings in the same order, so a lookup picks an
 * array by language and then an entry by the id's distance from the first id. The language comes
 * either from a two-letter code or from the process environment, whose locale name is cut down to
 * such a code and sent through the same mapping. Nothing is cached: the environment is read again
 * on each call that asks for it.
 */
#include "shellext/shell_texts.h"

#include <cstdlib>

namespace shellext {

namespace {

// Must equal the lowest TextId value, since ids become array positions by subtracting it.
constexpr int kFirstText = 100;
// Goes up together with TextId and all five tables. A table with too many strings does not
// compile, but one with too few does: its last entries become null pointers, which must not be
// assigned to a std::string.
constexpr int kTextCount = 16;

using Table = const char* const[kTextCount];

// Position is the only link between a string and its id: entry 0 is id 100, entry 11 is id 111.
// Adjacent literals without a comma form one entry, as in the three-line start error, so a dropped
// comma would shift each later text by one id. The $0 marks are handed out as they stand, not
// filled in here.
const Table kEnglish = {
    "Quenmoor Merge Shell Extension",
    "Select as First Item to Compare",
    "Select as Ancestor",
    "Compare",
    "Compare with Quenmoor Merge",
    "Quenmoor",
    "Compare with Quenmoor Merge",
    "Select file or directory as first item to compare using Quenmoor Merge",
    "Select file or directory as ancestor to compare using Quenmoor Merge",
    "Compare selected file or directory with previously selected elements using Quenmoor Merge",
    "Compare selected files or directories using Quenmoor Merge",
    "Compare to \"$0\"",
    "Compare using \"$0\" as ancestor",
    "Can't create an instance of Quenmoor Merge. Please use\n"
    "Add/Remove Programs in Control Panel to repair the\n"
    "installation.",
    "Open as Conflict",
    "Detects files located aside or textual conflict markers in this file to open a merge in Quenmoor Merge",
};

const Table kGerman = {
    "Quenmoor Merge Shell Extension",
    "Als erstes Element wählen",
    "Als Vorgänger wählen",
    "Vergleichen",
    "Mit Quenmoor Merge vergleichen",
    "Quenmoor",
    "Mit Quenmoor Merge vergleichen",
    "Datei oder Verzeichnis als erstes Element wählen, das mit Hilfe von Quenmoor Merge verglichen werden soll",
    "Datei oder Verzeichnis als Vorgänger wählen, der mit Hilfe von Quenmoor Merge verglichen werden soll",
    "Ausgewählte Datei oder ausgewähltes Verzeichnis mit vorher ausgewählten Elementen unter Verwendung von "
    "Quenmoor Merge vergleichen",
    "Ausgewählte Dateien oder Verzeichnis mit Hilfe von Quenmoor Merge vergleichen",
    "Mit \"$0\" vergleichen",
    "Mit \"$0\" als Vorgänger vergleichen",
    " kann keine Instanz von Quenmoor Merge erstellt werden.\n"
    "Bitte die Programme Hinzufügen/Entfernen im Kontrollbedienfeld\n"
    "zur Reparatur der Installation verwenden.",
    "Als Konflikt öffnen",
    "Findet an der Seite befindliche Dateien oder Textkonfliktmarkierungen in dieser Datei, um eine "
    "Zusammenführung in Quenmoor Merge zu öffnen",
};

const Table kFrench = {
    "Extension Shell Quenmoor Merge",
    "Sélectionner pour Comparer",
    "Sélectionner comme Ancêtre",
    "Comparer",
    "Comparer avec Quenmoor Merge",
    "Quenmoor",
    "Comparer avec Quenmoor Merge",
    "Sélectionner le fichier ou dossier comme premier élément à comparer avec Quenmoor Merge",
    "Sélectionner le fichier ou dossier comme ancêtre dans Quenmoor Merge",
    "Comparer le fichier ou dossier avec les éléments précédemment sélectionnés",
    "Comparer les fichiers sélectionnés avec Quenmoor Merge",
    "Comparer à \"$0\"",
    "Comparer avec \"$0\" comme ancêtre",
    "Impossible de créer une instance d’Quenmoor Merge. Veuillez utiliser\n"
    "Ajout/Suppression de programmes du Panneau de configuration pour réparer\n"
    "l’installation.",
    "Ouvrir comme un Conflit",
    "Détecte les fichiers environnants ou des marqueurs de conflits dans le fichier et ouvre une fusion dans "
    "Quenmoor Merge",
};

const Table kItalian = {
    "Estensione shell di Quenmoor Merge",
    "Selezionare per Comparare",
    "Selezionare come Antenato",
    "Comparare",
    "Comparare con Quenmoor Merge",
    "Quenmoor",
    "Comparare con Quenmoor Merge",
    "Selezionare il file o la cartella come primo elemento per comparare con Quenmoor Merge",
    "Selezionare il file o la cartella come antenato per comparare con Quenmoor Merge",
    "Comparare i file o la cartella con elementi già selezionati con Quenmoor Merge",
    "Comparare file o cartelle selezionati con Quenmoor Merge",
    "Comparare a \"$0\"",
    "Comparare a \"$0\" come Antenato",
    "Impossibile creare una istanza di Quenmoor Merge. Usare\n"
    "Aggiungi/Rimuovi Programmi nello Pannello di Controllo per riparare\n"
    "l'installazione.",
    "Aprire come un Conflitto",
    "Rileva file vicinanze o marcatori di conflitto nel file e gli apre in una fusione in Quenmoor Merge",
};

const Table kSpanish = {
    "Extensión Shell Quenmoor Merge",
    "Seleccionar como Primer Elemento para Comparar",
    "Seleccionar como Antecesor",
    "Comparar",
    "Comparar con Quenmoor Merge",
    "Quenmoor",
    "Comparar con Quenmoor Merge",
    "Seleccionar archivo o carpeta como primer elemento para comparar con Quenmoor Merge",
    "Seleccionar archivo o carpeta como antecesor para comparar con Quenmoor Merge",
    "Comparar los archivos a carpetas seleccionados con elementos ya seleccionados con Quenmoor Merge",
    "Comparar los archivos a carpetas seleccionados con Quenmoor Merge",
    "Comparar con \"$0\"",
    "Comparar con \"$0\" como antecesor",
    "No se puede crear una instancia de Quenmoor Merge. Favor de usar Agregar/Quitar\n"
    "programas en el Panel de control para reparar la instalación.",
    "Abrir como un Conflicto",
    "Detecta los archivos cercanos o marcadores de conflicto en el archivo y los abre en una fusión en Quenmoor "
    "Merge",
};

// Changes ASCII letters only, whatever the C locale, so bytes of a multi-byte character pass
// through untouched.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = lower(c);
  return out;
}

// Matches the whole identifier, so a regional variant with another number gets English, as do the
// neutral and English ids. The reference stays valid for the program's life.
const Table& table_of(LanguageId language) {
  switch (language) {
    case kLanguageGerman: return kGerman;
    case kLanguageFrench: return kFrench;
    case kLanguageItalian: return kItalian;
    case kLanguageSpanish: return kSpanish;
    default: return kEnglish;
  }
}

}  // namespace

// "DE" gives 1031, while "deu", "de_DE" or an empty code gives the fallback; callers with a longer
// locale name must cut it first.
LanguageId language_from_code(const std::string& code, LanguageId fallback) {
  const std::string key = lowered(code);
  if (key == "fr") return kLanguageFrench;
  if (key == "en") return kLanguageEnglish;
  if (key == "de") return kLanguageGerman;
  if (key == "it") return kLanguageItalian;
  if (key == "es") return kLanguageSpanish;
  return fallback;
}

LanguageId locale_language() {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable set to an empty value counts as unset and the search goes on. The first non-empty
    // one decides alone: LC_ALL=C with LANG=de_DE gives the neutral language, not German.
    if (value && value[0]) {
      locale = value;
      break;
    }
  }
  if (!locale) return kLanguageNeutral;
  std::string letters = locale;
  // "fr_FR.UTF-8" becomes "fr" and "C.UTF-8" becomes "C". With none of the separators,
  // find_first_of returns npos and substr keeps the whole name.
  letters = letters.substr(0, letters.find_first_of("_.@"));
  return language_from_code(letters, kLanguageNeutral);
}

bool load_string_in_language(std::string& text, int id, LanguageId language) {
  // Accepts 100 to 115. It has to come before the lookup, where id 99 would read index -1 and id
  // 116 would read past the end.
  if (id < kFirstText || id >= kFirstText + kTextCount) return false;
  // Copies the characters, so the caller may change its string without touching the table. Id 111
  // in French reads entry 11 of kFrench.
  text = table_of(language)[id - kFirstText];
  return true;
}

}  // namespace shellext
