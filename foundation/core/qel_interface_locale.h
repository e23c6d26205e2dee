#pragma once
// The interface locale for what loads catalogues into it: the current one
// (wxGetLocale), else the one the maker registered by the application makes
// (an application may leave its locale unmade while nothing needs more than
// its name); null when there is neither.
class wxLocale;

using QelLocaleMaker = wxLocale* (*)();
void qel_set_locale_maker(QelLocaleMaker maker) noexcept;
wxLocale* qel_interface_locale();
