// The plug-in's outer face: the contents block through which the host finds
// the entry "restartagent", and the entry itself.
#include "zelcli.h"
#include "zeltrace.h"

extern "C" {

CNT1_Entry CNT1_entryList[1] = {{"restartagent", restartagent}};

CNT1_Contents CNT1_contentsBlock = {"restartagent", CNT1_entryList, 1};

// Refers the plug-in to the host's contents header; nothing reads it.
void *CNT1_ContentsHeader = gobcnt1h;

void cnt1entd(void) {
    gobcnmnt(&CNT1_contentsBlock, 0);
}

int restartagent(int argc, char *argv[], char **pSelectRequest, const char *soapResponse,
                 int statusCode, int *pContinuation, char *processed, char *sendSoapReq) {
    ZEL_TRACED("restartagent");
    int result =
        runAgentCommand(argc, argv, pSelectRequest, soapResponse, statusCode, pContinuation,
                        processed, sendSoapReq, RESTART, "tevrestartagentErr.xml");
    ZEL_RETURN(result);
}

}  // extern "C"
