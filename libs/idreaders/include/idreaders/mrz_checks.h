/* Check digits and character classes of machine-readable zones.
 *
 *   MrzLayoutOf     the layout a zone's length and first characters name
 *   MrzZoneHolds    every check digit of a zone as it stands agrees
 *   MrzCorrect      the zone from the reader's five candidates per position,
 *                   corrected by field class and check digit, or refused
 *
 * Layouts are those the zone parser knows: TD3 passport and visa A (2 x 44),
 * TD1 card (3 x 30), TD2 card, visa B and the French identity card (2 x 36).
 * One line of 30 has no check digits; it is neither checked nor refused.
 */
#ifndef IDREADERS_MRZ_CHECKS_H
#define IDREADERS_MRZ_CHECKS_H

#include <string>
#include <vector>

namespace idcheck {

enum class MrzLayout { Unknown, Passport, VisaA, Card3, Card2, VisaB, FrenchCard, Line30 };

MrzLayout MrzLayoutOf(const std::string& zone);
const char* MrzLayoutName(MrzLayout l);

// Weights 7-3-1, '<' 0, A 10 .. Z 35; -1 for a character outside the alphabet.
int MrzCheckDigit(const std::string& field);

bool MrzZoneHolds(const std::string& zone);

// One position as the reader saw it: up to five characters, best first, with
// their scores ('*' or 0 marks an empty slot).
struct MrzPosition {
    char chars[5];
    int scores[5];
};

enum class MrzVerdict { Accepted, Corrected, Refused, Unchecked };

struct MrzCorrection {
    MrzVerdict verdict = MrzVerdict::Refused;
    MrzLayout layout = MrzLayout::Unknown;
    std::string zone;  // the accepted zone; empty when refused
};

MrzCorrection MrzCorrect(const std::vector<MrzPosition>& read);

}  // namespace idcheck

#endif
