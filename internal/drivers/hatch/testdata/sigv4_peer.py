#!/usr/bin/python3
# The independent signer of the presign test: botocore's SigV4 query signer
# (python3-botocore from Debian) over the same request, without the expiry
# parameter and session token AWS IoT's WebSocket address leaves out of the
# signed query, and with the empty payload's hash.
#
#   sigv4_peer.py HOST REGION STAMP ACCESS_KEY SECRET_KEY
#
# STAMP is 20240102T030405Z. Prints the signed address.
import datetime
import sys

import botocore.auth
import botocore.awsrequest
import botocore.credentials
import botocore.utils

host, region, stamp, key, secret = sys.argv[1:6]


class IoTQueryAuth(botocore.auth.SigV4QueryAuth):
    def _modify_request_before_signing(self, request):
        request.headers = botocore.awsrequest.HTTPHeaders()
        request.headers['host'] = host
        query = botocore.utils.percent_encode_sequence({
            'X-Amz-Algorithm': 'AWS4-HMAC-SHA256',
            'X-Amz-Credential': self.scope(request),
            'X-Amz-Date': request.context['timestamp'],
            'X-Amz-SignedHeaders': 'host',
        })
        request.url = f'wss://{host}/mqtt?{query}'

    def payload(self, request):
        return botocore.auth.SigV4Auth.payload(self, request)


when = datetime.datetime.strptime(stamp, '%Y%m%dT%H%M%SZ')
auth = IoTQueryAuth(botocore.credentials.Credentials(key, secret), 'iotdevicegateway', region)
req = botocore.awsrequest.AWSRequest(method='GET', url=f'wss://{host}/mqtt')
req.context['timestamp'] = stamp
# add_auth takes the time from the clock; this pins it to STAMP.
orig = botocore.auth.datetime.datetime


class fixed(orig):
    @classmethod
    def utcnow(cls):
        return when


botocore.auth.datetime.datetime = fixed
auth.add_auth(req)
print(req.url)
