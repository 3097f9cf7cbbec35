/*
 * Settles one client's request in a fixed order, where a later step can tighten an earlier verdict
 * but never loosen it. A changed key on an access-listed ID ends the matter at once; otherwise the
 * access settings decide, the policy for older clients may narrow the result, and a recent refusal
 * is looked at last. Nothing is kept between calls, so the caller supplies every fact afresh and
 * can turn a refusal's reason into log words with the second function.
 */
#include "host/admission.h"

#include "config/access_policy.h"

namespace kelu::host {

AdmissionVerdict decide_admission(const config::AppConfig& settings, std::string_view client_id,
                                  const ClientFacts& client) {
    // With the access list on, an allowed ID must also bring the key pinned for it.
    if (!client.unencrypted && client.key == ClientKeyState::Changed &&
        settings.RestrictAccessAcl && config::client_on_access_list(settings, client_id))
        return {Admission::Refuse, AdmissionReason::KeyChanged};

    // A proven password counts only while the settings ask for one; otherwise decide_access() is
    // told false.
    const bool proven = config::password_proof_required(settings) && client.password_proven;
    // Ask is the starting value, so the Ask case below changes the reason at most.
    AdmissionVerdict verdict{Admission::Ask, AdmissionReason::PersonDecides};
    switch (config::decide_access(settings, client_id, proven)) {
        case config::AccessDecision::Refuse:
            verdict = {Admission::Refuse, AdmissionReason::NotOnAccessList};
            break;
        case config::AccessDecision::AutoAccept:
            verdict = {Admission::Accept, AdmissionReason::AutoAccepted};
            break;
        case config::AccessDecision::Ask:
            if (config::password_proof_required(settings))
                verdict.reason = AdmissionReason::PasswordNotProven;
            break;
    }
    if (client.unencrypted) {
        const bool refused = verdict.admission == Admission::Refuse;
        switch (secure::answer_old_client(client.old_peers, refused)) {
            case secure::OldClientAnswer::Refuse:
                // A client the access list already refused keeps NotOnAccessList, so the log names
                // the first cause.
                if (!refused) verdict = {Admission::Refuse, AdmissionReason::Unencrypted};
                break;
            case secure::OldClientAnswer::AskPerson:
                // Never in automatically; the box is still asked when the rules would have
                // let it in.
                if (verdict.admission == Admission::Accept)
                    verdict = {Admission::Ask, AdmissionReason::PersonDecides};
                break;
            case secure::OldClientAnswer::AsDecided:
                break;
        }
    }
    // This comes last so that it also catches an older client whose Accept was just lowered to
    // Ask: with refused_recently set, that client ends as Refuse with RefusedRecently. A verdict
    // that is still Accept passes untouched, because nobody would be asked again.
    if (verdict.admission == Admission::Ask && client.refused_recently)
        return {Admission::Refuse, AdmissionReason::RefusedRecently};
    return verdict;
}

std::string_view refusal_reason_text(AdmissionReason reason) {
    switch (reason) {
        case AdmissionReason::NotOnAccessList:
            return "not on the access list";
        case AdmissionReason::Unencrypted:
            return "unencrypted connections are not allowed";
        case AdmissionReason::KeyChanged:
            return "its key differs from the one pinned for this ID";
        case AdmissionReason::RefusedRecently:
            return "refused by the user moments ago";
        // These reasons go with Accept or Ask, so they fall through to the empty view.
        case AdmissionReason::AutoAccepted:
        case AdmissionReason::PasswordNotProven:
        case AdmissionReason::PersonDecides:
            break;
    }
    return {};
}

}  // namespace kelu::host
