// Who gets in without asking, who is refused and who waits for the person: the verdict for
// encrypted and older clients under each access setting.
#include <gtest/gtest.h>

#include "host/admission.h"

using namespace kelu;
using namespace kelu::host;

namespace {

const std::string kListed = "111222333";
const std::string kStranger = "444555666";

config::AppConfig settings(config::AccessPolicy policy, bool list_on, bool password_set) {
    config::AppConfig c;
    c.InteractiveAccess = policy;
    c.RestrictAccessAcl = list_on;
    // The list is filled in every configuration, so the cases with list_on false show that the
    // switch decides and not the contents.
    c.AccessAllowedClients = {kListed};
    // Having a password set is what counts here. Whether the client proved it arrives separately,
    // as ClientFacts::password_proven, so nothing is compared with this value.
    if (password_set) c.UnattendedPasswordHash = "pbkdf2:100000:" + std::string(64, 'a');
    return c;
}

ClientFacts old_client(secure::OldPeerPolicy policy) {
    ClientFacts f;
    f.unencrypted = true;
    f.old_peers = policy;
    return f;
}

// Changes a copy, so the facts passed in stay as they were and fresh can serve as the base of
// several variants. The lambdas must capture nothing, or they would not convert to the function
// pointer.
ClientFacts with(ClientFacts f, void (*change)(ClientFacts&)) {
    change(f);
    return f;
}

}  // namespace

// Each row of the table is one call of decide_admission(), which takes settings, client ID and
// facts and gives a verdict with its reason. Both are compared, because several rules end in the
// same verdict: Refuse alone comes with four different reasons here.
TEST(Admission, VerdictForEachClientAndSetting) {
    using config::AccessPolicy;
    using secure::OldPeerPolicy;
    const auto auto_open = settings(AccessPolicy::AutoAccept, false, false);
    const auto auto_listed = settings(AccessPolicy::AutoAccept, true, false);
    const auto auto_password = settings(AccessPolicy::AutoAccept, false, true);
    const auto ask = settings(AccessPolicy::AlwaysAsk, false, false);
    const auto ask_listed = settings(AccessPolicy::AlwaysAsk, true, false);
    // Default facts; the four below each differ from them in one field, so a verdict that changes
    // can be put down to that field.
    const ClientFacts fresh;
    const auto known = with(fresh, [](ClientFacts& f) { f.key = ClientKeyState::Known; });
    const auto changed = with(fresh, [](ClientFacts& f) { f.key = ClientKeyState::Changed; });
    const auto proven = with(fresh, [](ClientFacts& f) { f.password_proven = true; });
    const auto refused = with(fresh, [](ClientFacts& f) { f.refused_recently = true; });
    struct Case {
        const char* what;
        config::AppConfig settings;
        std::string client;
        ClientFacts facts;
        Admission admission;
        AdmissionReason reason;
    };
    // Where several rules apply, the rows pin which one wins. The access list comes before the
    // setting for older clients: a stranger who is also unencrypted gets NotOnAccessList. A recent
    // refusal counts where a person would be asked, so auto_open still accepts, while an older
    // client under AskPerson is refused. A changed key refuses with the list on and leads to a
    // question with it off under AlwaysAsk.
    const Case cases[] = {
        {"auto-accept lets anyone in", auto_open, kStranger, fresh, Admission::Accept,
         AdmissionReason::AutoAccepted},
        {"auto-accept, listed ID", auto_listed, kListed, known, Admission::Accept,
         AdmissionReason::AutoAccepted},
        {"access list refuses a stranger", auto_listed, kStranger, fresh, Admission::Refuse,
         AdmissionReason::NotOnAccessList},
        {"access list refuses a missing ID", ask_listed, "", fresh, Admission::Refuse,
         AdmissionReason::NotOnAccessList},
        {"listed ID with another key than pinned", auto_listed, kListed, changed, Admission::Refuse,
         AdmissionReason::KeyChanged},
        {"changed key without the list: the person decides (and is told)", ask, kStranger, changed,
         Admission::Ask, AdmissionReason::PersonDecides},
        {"password set, not proven: asked", auto_password, kStranger, fresh, Admission::Ask,
         AdmissionReason::PasswordNotProven},
        {"password set and proven", auto_password, kStranger, proven, Admission::Accept,
         AdmissionReason::AutoAccepted},
        {"always ask", ask, kStranger, proven, Admission::Ask, AdmissionReason::PersonDecides},
        {"refused moments ago: no new box", ask, kStranger, refused, Admission::Refuse,
         AdmissionReason::RefusedRecently},
        {"refused moments ago, but auto-accepted", auto_open, kStranger, refused, Admission::Accept,
         AdmissionReason::AutoAccepted},
        {"older client, allowed: as any client", auto_open, kStranger,
         old_client(OldPeerPolicy::Allow), Admission::Accept, AdmissionReason::AutoAccepted},
        {"older client, ask: never in automatically", auto_open, kStranger,
         old_client(OldPeerPolicy::AskPerson), Admission::Ask, AdmissionReason::PersonDecides},
        {"older client, refused by the setting", ask, kStranger, old_client(OldPeerPolicy::Refuse),
         Admission::Refuse, AdmissionReason::Unencrypted},
        {"older client not on the list: the list's reason", auto_listed, kStranger,
         old_client(OldPeerPolicy::Refuse), Admission::Refuse, AdmissionReason::NotOnAccessList},
        {"older client, ask, refused moments ago", auto_open, kStranger,
         with(old_client(OldPeerPolicy::AskPerson),
              [](ClientFacts& f) { f.refused_recently = true; }),
         Admission::Refuse, AdmissionReason::RefusedRecently},
    };
    for (const Case& c : cases) {
        const AdmissionVerdict v = decide_admission(c.settings, c.client, c.facts);
        EXPECT_EQ(v.admission, c.admission) << c.what;
        EXPECT_EQ(v.reason, c.reason) << c.what;
        // Ties text and verdict both ways: a refusal must have words, and a verdict of Accept or
        // Ask must have none.
        EXPECT_EQ(refusal_reason_text(v.reason).empty(), v.admission != Admission::Refuse)
            << c.what;
    }
}
