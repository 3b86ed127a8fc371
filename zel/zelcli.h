// The plug-in's exported interface. Every function has C linkage and its plain
// name; hosts and tests call them through the dynamic linker.
#ifndef ZEL_ZELCLI_H
#define ZEL_ZELCLI_H

#include "zelagent.h"
#include "zelhost.h"

extern "C" {

// Contents table and entry.
extern ZEL_EXPORT CNT1_Entry CNT1_entryList[1];
// The block reaches its entries through a plain pointer and carries their number in a separate
// count, so adding an entry means changing the bound of CNT1_entryList and that count together.
extern ZEL_EXPORT CNT1_Contents CNT1_contentsBlock;
extern ZEL_EXPORT void *CNT1_ContentsHeader;
ZEL_EXPORT void cnt1entd(void);
// The parameter list has to stay identical to CNT1_EntryFunction, because that is the type through
// which a CNT1_Entry holds a function and the host calls it.
ZEL_EXPORT int restartagent(int argc, char *argv[], char **pSelectRequest, const char *soapResponse,
                            int statusCode, int *pContinuation, char *processed, char *sendSoapReq);

// Command driver.
ZEL_EXPORT int runAgentCommand(int argc, char *argv[], char **pSelectRequest,
                               const char *soapResponse, int statusCode, int *pContinuation,
                               char *processed, char *sendSoapReq, AgentCommand command,
                               const char *usageFile);
// Takes and returns nothing, so whatever it prepares is reached through the module variables of
// zelagent.h.
ZEL_EXPORT void initAgentInfoStruct(void);

// Node-status statements.
ZEL_EXPORT int setupGetNodeHostnameQuery(char **pSelectRequest, char *sendSoapReq, char *processed);
ZEL_EXPORT int setupGetManagedSystemInfoQuery(char **pSelectRequest, char *sendSoapReq,
                                              char *processed);
ZEL_EXPORT void setupGetAgentManagedSystemInfoQuery(char **pSelectRequest, char *sendSoapReq);
ZEL_EXPORT void setupGetSystemsManagedByAgent(char **pSelectRequest, char *sendSoapReq,
                                              const char *thruNode);
// Neither this function nor the setup functions above receive the size of the request buffer. The
// limit is ZEL_REQUEST_CAPACITY, 16384 bytes with the NUL, so a complete statement, product list
// included, has at most 16383 characters.
ZEL_EXPORT void appendProductTypesQuery(const char *productList, char **pSelectRequest);

// Response processing.
ZEL_EXPORT int processGetNodeHostnameQuery(const char *soapResponse, char **pSelectRequest,
                                           char *sendSoapReq, char *processed, const char *msgKey);
ZEL_EXPORT int processGetManagedSystemInfoQuery(const char *soapResponse, char **pSelectRequest,
                                                char *sendSoapReq, char *processed);
// Whether a system's row is an agent's own can be settled only once both answers are known: if
// THRUNODE and the operating-system agent's node are both "A", serving_agent::agent stays empty;
// if they are "B" and "A", it becomes "B".
ZEL_EXPORT int processGetManagedOSInfoQuery(const char *soapResponse, char **pSelectRequest,
                                            char *sendSoapReq, char *processed, const char *msgKey);
ZEL_EXPORT int processGetAgentManagedSystemInfoQueryResponse(const char *soapResponse,
                                                             char **pSelectRequest,
                                                             char *sendSoapReq, char *processed);
// The record's text list holds 6400 characters: with an msn and system names of 30 characters
// each, every name costs 32 with its separator, so 199 names fit. Code that needs every system
// must read m_servedSystems instead.
ZEL_EXPORT int processGetSystemsManagedByAgent(const char *soapResponse, char **pSelectRequest,
                                               char *sendSoapReq, char *processed);
// No width comes back with the result, while agent_info::hostname holds at most 32 characters, so
// a copy into the record needs its own bound.
ZEL_EXPORT int getHostnameFromHostaddrResponse(const char *hostaddr, char **hostname);
// The pointer does not tell how many strings it holds, so the count has to travel with the array.
ZEL_EXPORT int deleteValuesArray(char **values, int count);

// Auxiliary status checks.
ZEL_EXPORT int isManagedSystemOnline(const char *soapResponse, int *online, int columnCount,
                                     int columnIndex);
// Has the same parameter types as processGetAgentManagedSystemInfoQueryResponse, so the compiler
// accepts one in place of the other.
ZEL_EXPORT int processGetAgentManagedSystemInfoQuery(const char *soapResponse,
                                                     char **pSelectRequest, char *sendSoapReq,
                                                     char *processed);
ZEL_EXPORT int doesEntityExist(const char *soapResponse);

// Confirmation.
ZEL_EXPORT int confirmRequestExecution(char **pSelectRequest, const char *commandLiteral,
                                       int notRestart);
ZEL_EXPORT bool confirmCommandExection(const char *msgKey, const char *msgFile);

// Deployment request and result.
ZEL_EXPORT bool setupRunAgentCommandQuery(char **pSelectRequest, char *sendSoapReq,
                                          const char *commandLiteral);
ZEL_EXPORT void createDeployTableQuery(char **pSelectRequest, const char *commandLiteral);
ZEL_EXPORT int processRunAgentCommandQuery(const char *soapResponse, char **pSelectRequest,
                                           char *sendSoapReq, char *processed);

// Messages.
ZEL_EXPORT void displayOneParamMessage(const char *param1, const char *msgKey, const char *msgFile,
                                       bool complete);
ZEL_EXPORT void displayTwoParamMessage(const char *param1, const char *param2, const char *msgKey,
                                       const char *msgFile, bool complete);
ZEL_EXPORT void displayThreeParamMessage(const char *param1, const char *param2, const char *param3,
                                         const char *msgKey, const char *msgFile, bool complete);
ZEL_EXPORT void displayUnindentedMessage(const char *text, int value);
// Unlike the other message texts, paramText is not const, so pass a writable buffer and no string
// literal.
ZEL_EXPORT void displayDeploymentErrorMessage(const char *msgKey, char *paramText);

// Command-line options.
ZEL_EXPORT void getCmdLineArgsArray(int argc, char *argv[], ZEL::Array<ZEL::String> &optionNames,
                                    ZEL::Array<ZEL::String> &optionValues, bool upperCase);
// Raw arrays carry no length, so optionCount goes in and valueCount comes out; the ZEL::Array form
// above keeps its sizes itself.
ZEL_EXPORT void getCmdLineArgs(int argc, char *argv[], char **optionNames, int optionCount,
                               char ***values, int *valueCount);

// String encryption.
ZEL_EXPORT int encryptString(const ZEL::String &input, ZEL::String &output, char **msgBuffer);
// C linkage fixes only the symbol's name. The caller must still be built with the same ZEL::String
// layout, and a changed parameter list would not be noticed when the name is looked up.
ZEL_EXPORT int decryptString(const ZEL::String &input, ZEL::String &output, char **msgBuffer);

}  // extern "C"

#endif
