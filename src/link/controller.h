// Controller_t: the robot link. One operation per command of the robot
// protocol; each is one synchronous exchange and throws std::runtime_error on
// any failure (the server's error text, a malformed reply, the transport).
// A lockstep match client told so may hold a turn state instead: the
// answers of its reads that came with the start of its turn, given again
// without an exchange until a command that may change them is sent, and
// settings whose answer the turn state makes certain are sent without
// waiting for it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "link/comms_client.h"
#include "link/link_transport.h"
#include "link/protocol.h"
#include "link/sensed_records.h"

class Controller_t : public CommsClient_t {
 public:
  Controller_t();
  explicit Controller_t(std::unique_ptr<LinkTransport_t> transport);
  ~Controller_t() override;

  // No error text precedes the two doubles; each out-parameter is written as
  // soon as its value has been read.
  void getFieldSize(double& first, double& second);
  int32_t createRobot();
  void removeRobot();
  void taunt(const std::string& text);
  void setName(const std::string& name);
  void setOwner(const std::string& owner);
  int32_t getMoney();
  void purchaseEngine(double a, double b);
  void purchaseSensor(double a, double b, double c);
  void purchaseBattery(double a);
  void purchaseTurret(double a, double b);
  void purchaseWeapon(double a, double b, double c, double d);
  void purchaseSolarPanel(double a);
  void enterSimulation();
  double getHealth();
  std::pair<double, double> getPosition();
  double getOrientation();
  void setThrottle(double throttle);
  void setOrientation(double orientation);
  double getSensor();
  void setSensor(double sensor);
  std::vector<SensedRobot_t> getSensedRobots();
  std::vector<SensedMunition_t> getSensedMunitions();
  double getEnergy();
  double getTurret();
  void setTurret(double turret);
  double getWeaponCharge();
  int32_t fireWeapon();
  void setRobotParameters(int32_t a, int32_t b, int32_t c);
  int32_t getKills();
  // Each out-parameter is written as soon as its value has been read.
  void getKiller(int32_t& id, std::string& first, std::string& second);

  // Ends the turn in a lockstep match: waits until the arena's clock reaches
  // `arenaSeconds` and it is this client's turn again. The reply opens with
  // the error text, then the arena's time. With turn states on, the reads
  // of the turn that ends are asked for again and come with the answer.
  // `graphicsSent`: the requests sent so far on a handed-down graphics
  // link, which the arena serves before the turn ends (0: none to name).
  Message_t waitUntil(double arenaSeconds, int32_t graphicsSent = 0);
  void useTurnStates(bool on) { turnStates_ = on; }
  // Reads answered from the turn state so far (for the benchmarks' count).
  uint64_t readsFromTurnState() const { return fromTurnState_; }

 private:
  // The reply to `command`: from the turn state when it holds it, from the
  // server otherwise.
  Message_t answer(RobotCommand command, const Message_t& payload);
  void takeTurnState(Message_t& reply);
  // Sends the command and returns the reply positioned after an empty error
  // text; a non-empty error text is thrown as the failure's text.
  Message_t exchange(RobotCommand command, const Message_t& payload);

  bool turnStates_ = false;
  uint32_t held_ = 0;     // readBit of each read the turn state answers
  uint32_t heldOk_ = 0;   // those of them answered with an empty error text
  uint32_t readNow_ = 0;  // readBit of each read made in this turn
  std::array<std::vector<uint8_t>, kLastRobotCommand + 1> heldReplies_;
  uint64_t fromTurnState_ = 0;
  uint64_t posted_ = 0;
};
