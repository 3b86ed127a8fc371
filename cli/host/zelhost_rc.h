/* Result codes of the host library's SOAP readers and the status codes the run
 * loop hands to the plug-in after a request. 0 always means success. */
#ifndef ZELHOST_RC_H
#define ZELHOST_RC_H

/* parseSoapResponseIntoArray and parseChildValueFromSoapResponse.
 * 5 is never used: one caller of the plug-in treats 5 like success. */
#define ZELHOST_PARSE_OK 0
#define ZELHOST_PARSE_NOT_XML 1            /* the text is not a well-formed XML document */
#define ZELHOST_PARSE_FAULT 2              /* the answer is a soap:Fault */
#define ZELHOST_PARSE_NO_SELECT_RESPONSE 3 /* no zel:SelectResponse in the answer */
#define ZELHOST_PARSE_COLUMN_MISMATCH 4    /* a row has another number of columns than asked */
#define ZELHOST_PARSE_NO_MEMORY 6          /* the rows could not be allocated */
#define ZELHOST_PARSE_DTD_REFUSED 7        /* the answer carries a DTD or entity declarations */
#define ZELHOST_PARSE_BAD_ARGUMENT 8       /* null output pointer, column count below 1 */
#define ZELHOST_PARSE_EMPTY 9              /* null or empty response text */
#define ZELHOST_PARSE_TOO_LARGE 10         /* more rows or columns than an int can count */
#define ZELHOST_PARSE_NOT_SOAP 11 /* XML, but no SOAP answer the host reads (soap_answer.h) */

/* statusCode of the call that follows a request (non-zero: the request failed). */
#define ZELHOST_SEND_OK 0
#define ZELHOST_SEND_REFUSED_STATEMENT 1 /* the statement is not well-formed XML text; not sent */
#define ZELHOST_SEND_NO_CONNECTION 2     /* no connection, TLS failure, transfer broken */
#define ZELHOST_SEND_TIMEOUT 3           /* no answer within the time-out */
#define ZELHOST_SEND_HTTP_STATUS 4       /* an HTTP status other than 200 */
#define ZELHOST_SEND_FAULT 5             /* the server answered with a soap:Fault */
#define ZELHOST_SEND_NOT_XML 6           /* the answer body is not XML */
#define ZELHOST_SEND_NO_SERVER 7         /* no server is configured in this process */
#define ZELHOST_SEND_TOO_LARGE 8         /* the answer is larger than the host takes */
#define ZELHOST_SEND_UNUSABLE 9          /* XML, but no answer the host reads (soap_answer.h) */

#endif
