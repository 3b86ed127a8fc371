// Result values and message keys of the deployment component: what a
// ZEL.ZELDPLY row carries in RETVAL and RETMSGID. Every key here has its
// wording in messages/zel_ctrl_msg.xml.
#ifndef ZELSIM_CTRL_MESSAGES_H
#define ZELSIM_CTRL_MESSAGES_H

namespace zelsim {

struct CtrlResult {
    int retval;
    const char *msgId;
};

// Parameters in RETMSGPARM, in order, are given after each entry.
inline constexpr CtrlResult kCommandDone{0, "ZCT000I"};         // command, target
inline constexpr CtrlResult kNotPermitted{2, "ZCT002E"};        // user
inline constexpr CtrlResult kUnknownCommand{3, "ZCT003E"};      // command word
inline constexpr CtrlResult kTargetUnknown{4, "ZCT004E"};       // target, product
inline constexpr CtrlResult kTargetIsOsAgent{5, "ZCT005E"};     // target
inline constexpr CtrlResult kNodeUnknown{6, "ZCT006E"};         // node
inline constexpr CtrlResult kNodeNotOsAgent{7, "ZCT007E"};      // node, its product
inline constexpr CtrlResult kNotOnNodeHost{8, "ZCT008E"};       // target, node
inline constexpr CtrlResult kCommandFailed{10, "ZCT010E"};      // command, target, host
inline constexpr CtrlResult kOsAgentNotRunning{19, "ZCT019E"};  // node (the whole text)

}  // namespace zelsim

#endif
