#include "os/announce.h"

#include <atk/atk.h>

#include <deque>

// Orca 43 (Debian 12) has no handler for ATK's `announcement` signal, and ATK 2.46 has no
// `notification` signal with a politeness. What that Orca speaks is an accessible of the
// notification role that becomes showing ("notification <text>"), so each text gets a small
// accessible of its own, parented to the window's accessible, that announces itself showing.
// Orca 43 speaks it at once, whatever the politeness. The alert role would be its assertive
// counterpart, but Orca's GTK script stops on braille set-up before speaking it where no braille
// display is attached. From ATK 2.50 the window's `notification` signal carries the politeness,
// and the screen readers of those systems speak it; both routes at once would be heard twice.

namespace {

struct TolvarNotice {
  AtkObject parent;
};
struct TolvarNoticeClass {
  AtkObjectClass parent_class;
};

G_DEFINE_TYPE(TolvarNotice, tolvar_notice, ATK_TYPE_OBJECT)

// A screen reader ignores events of objects whose state set is empty.
AtkStateSet* notice_ref_state_set(AtkObject*) {
  AtkStateSet* states = atk_state_set_new();
  atk_state_set_add_state(states, ATK_STATE_VISIBLE);
  atk_state_set_add_state(states, ATK_STATE_SHOWING);
  atk_state_set_add_state(states, ATK_STATE_ENABLED);
  return states;
}

void tolvar_notice_class_init(TolvarNoticeClass* klass) {
  ATK_OBJECT_CLASS(klass)->ref_state_set = notice_ref_state_set;
}

void tolvar_notice_init(TolvarNotice*) {}

// The screen reader reads a notice's name some time after its event, so each text keeps its own
// object, and the last few stay alive for that read.
constexpr std::size_t kKept = 8;

struct Kept {
  std::deque<AtkObject*> notices;
  ~Kept() {
    for (AtkObject* notice : notices) g_object_unref(notice);
  }
};

Kept& kept() {
  static Kept list;
  return list;
}

}  // namespace

namespace tolvar {

bool read_politeness(const std::string& text, Politeness& out) {
  if (text == "polite") out = Politeness::polite;
  else if (text == "assertive") out = Politeness::assertive;
  else return false;
  return true;
}

void announce(AtkObject* owner, const std::string& text, Politeness politeness) {
  if (owner == nullptr || text.empty()) return;
#if ATK_CHECK_VERSION(2, 50, 0)
  g_signal_emit_by_name(owner, "notification", text.c_str(),
                        politeness == Politeness::assertive ? ATK_LIVE_ASSERTIVE : ATK_LIVE_POLITE);
  return;
#else
  (void)politeness;
#endif
  auto* notice = static_cast<AtkObject*>(g_object_new(tolvar_notice_get_type(), nullptr));
  atk_object_set_role(notice, ATK_ROLE_NOTIFICATION);
  atk_object_set_name(notice, text.c_str());
  atk_object_set_parent(notice, owner);
  atk_object_notify_state_change(notice, ATK_STATE_SHOWING, TRUE);
  auto& list = kept().notices;
  list.push_back(notice);
  if (list.size() > kKept) {
    g_object_unref(list.front());
    list.pop_front();
  }
}

}  // namespace tolvar
