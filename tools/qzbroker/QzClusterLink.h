// What the name registry and the router ask of the cluster when the broker is one node of
// several: names held across every node, and messages kept for a name in the cluster's store
// and delivered by the node where it logs in. Without a cluster nothing here is used.
#pragma once

#include <string>
#include <vector>

class CQzClusterLink {
public:
    virtual ~CQzClusterLink() = default;

    // Holds the name for this node across the cluster and starts delivering the messages kept
    // for it into this node's store: qzSuccess; qzConnectionAlreadyExists when another node
    // (or another exchange of this one) holds it; qzNotConnected when the cluster cannot tell.
    virtual long ClaimName(const std::string& name) = 0;
    // Stops the delivery (what was delivered and not acknowledged stays kept for the next
    // login) and lets the name go.
    virtual void ReleaseName(const std::string& name) = 0;
    // For a name held here: waits (a bounded time) until the messages the cluster keeps for it
    // now have reached this node's store, as they have on a single broker once their sender was
    // answered; TRUE when any arrived meanwhile.
    virtual bool AwaitKept(const std::string& name) = 0;
    // Whether a node of the cluster holds the name now.
    virtual bool IsHeld(const std::string& name) = 0;
    // The names every node holds now, in name order.
    virtual std::vector<std::string> HeldNames() = 0;
    // Keeps the message for the recipient: qzSuccess once the cluster's store has it, else
    // qzWriteBufferFull (the recipient's queue is full) or qzQZSQLDatabaseError (nothing kept).
    virtual long Keep(const std::string& recipient, const std::string& sender, const std::string& messageId,
                      const std::string& body) = 0;
};
