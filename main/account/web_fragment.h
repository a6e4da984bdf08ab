#pragma once
// The website's fragments: the place in the site's area that a hand-over address ("ir") or a
// direct address ("#…") opens, such as a folder of the account. The account opens them, and the
// file-manager actions name them (FinderMenu::enc).

#include <string>
#include <string_view>

// Percent-encoding for the website's fragments: letters, marks and digits of every script and
// "-_.!~*'()" stay, every other UTF-8 byte becomes "%" and two upper-case hex digits. Text that
// is not UTF-8 gives "".
std::string webFragment(std::string_view text);
